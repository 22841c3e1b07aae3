#pragma once

#include <QString>
#include <QStringList>

namespace orvane {

// Who may mount the shared export. The export names single node addresses only: never a
// subnet, never the world. Used by the agent-driven setup and the SSH one alike.

// Failed-result text when no node address is known; nothing is exported then.
extern const QString kNfsNoAddressRefusal;

// Prints one "interface=NAME ADDR/LEN" line per global IPv4 address (`ip`), then
// "addresses=<hostname -I>" as a fallback for nodes without `ip`.
QString nodeAddressProbeScript();

// Docker, bridge, veth and overlay interfaces: their addresses are not where peers reach a node.
bool isContainerInterface(const QString& name);

// The IPv4 addresses a node reported for itself that peers may reach it at, in order, each
// once. "interface=" lines win when there are any (container interfaces are left out);
// otherwise every IPv4 word of "addresses=" lines and of plain lines counts. Loopback,
// link-local and 0.0.0.0 never count.
QStringList parseNodeAddresses(const QString& probeOutput);

// A word the exports file can hold as one client: an IPv4 literal or a plain host name.
bool isExportClientWord(const QString& host);

// One node as the export sees it: the address the campaign reaches it at (may be empty) and
// the addresses it reported.
struct ExportNode {
  QString campaignAddress;
  QStringList reported;
};

// Each node's campaign address, then its reported addresses; node order, no repeats, words
// that are not addresses or plain names dropped. Empty means: refuse.
QStringList nfsExportClients(const QList<ExportNode>& nodes);

// "/mnt/shared a(opts) b(opts)". Root on the nodes writes models and tars to the share, so
// root is not squashed; that is why the client list stays this narrow.
QString nfsExportLine(const QString& path, const QStringList& clients);

}  // namespace orvane
