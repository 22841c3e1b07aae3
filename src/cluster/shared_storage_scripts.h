#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace orvane {

// What one node told about itself before the export is set up.
struct SharedStorageProbe {
  int freeGb = 0;          // free GiB of "/", 0 when unknown
  QStringList addresses;   // where peers reach the node: no loopback, link-local or container bridges
};

// Prints "free=<GiB>", the node's interface addresses and "addresses=<hostname -I>".
QString sharedStorageProbeCommand();
// Reads the probe's output; anything unreadable counts as 0 GiB and no addresses.
SharedStorageProbe parseSharedStorageProbe(const QString& output);

// The position of the most free space; the earlier one on equal values. -1 for none.
int chooseNfsServer(const QList<int>& freeGb);

// Who may mount the export: each node's uploaded address (an IPv4 literal or a plain host
// name, how the campaign reaches it) and the addresses it reported, in node order without
// repeats. Never a subnet; empty when nothing usable is known.
QStringList nfsExportClients(const QStringList& hosts, const QList<SharedStorageProbe>& probes);

// Makes "/mnt/shared" root-owned 0755, exports it read-write to `clients` (replacing an
// earlier line for the path), starts the server, prints "NFS_SERVER_OK". Fails (exit status)
// when a step fails.
QString nfsServerScript(const QStringList& clients);

// Mounts `server`:/mnt/shared at "/mnt/shared" unless something is mounted there
// ("ALREADY_MOUNTED"); prints "MOUNT_OK" once it is.
QString nfsClientScript(const QString& server);

}  // namespace orvane
