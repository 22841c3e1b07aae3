#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace orvane {

// What one node told about itself before the export is set up.
struct SharedStorageProbe {
  int freeGb = 0;          // free GiB of "/", 0 when unknown
  QStringList addresses;   // the node's IPv4 addresses, loopback excluded
};

// Prints "free=<GiB>" and "addresses=<hostname -I>" for one node.
QString sharedStorageProbeCommand();
// Reads the probe's output; anything unreadable counts as 0 GiB and no addresses.
SharedStorageProbe parseSharedStorageProbe(const QString& output);

// The position of the most free space; the earlier one on equal values. -1 for none.
int chooseNfsServer(const QList<int>& freeGb);

// Who may mount the export: the a.b.c.0/24 network of every IPv4 address of every node
// (the uploaded address and the probed ones), in node order without repeats. A node that
// gave no address at all is named as uploaded, for the server to resolve.
QStringList nfsExportClients(const QStringList& hosts, const QList<SharedStorageProbe>& probes);

// Exports "/mnt/shared" read-write to `clients` unless an export of it exists, starts the
// server, prints "NFS_SERVER_OK". Fails (exit status) when a step fails.
QString nfsServerScript(const QStringList& clients);

// Mounts `server`:/mnt/shared at "/mnt/shared" unless something is mounted there
// ("ALREADY_MOUNTED"); prints "MOUNT_OK" once it is.
QString nfsClientScript(const QString& server);

}  // namespace orvane
