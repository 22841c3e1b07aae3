#pragma once

#include "engine/check_deadline.h"
#include "engine/nfs_parsers.h"
#include "engine/nfs_setup_result.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace orvane {

class A2aClient;

// What inspecting one node found out.
struct NodeInfo {
  QString nodeId;
  QString url;               // agent base URL
  QString ip;                // the address peers mount from: the agent's host when the node reports it,
                             // else the first reported address, else the agent URL
  QStringList addresses;     // IPv4 addresses the node reported for itself (no loopback or bridges)
  int freeSpaceGb = 0;       // free GiB of "/"
  bool hasGpu = false;
  bool hasNfsMounts = false;
  std::vector<NfsMount> nfsMounts;
  std::optional<UnusedDevice> unusedDevice;
  int score = 0;             // server suitability
};

// An NFS export already mounted at the shared path across the cluster.
struct ClusterMount {
  QString serverNodeId;
  QString serverHost;  // host part of the mount source
  QString source;      // "host:/path" as mounted
};

// Makes the shared path an NFS export mounted on every worker, working only through the
// agents' command form. Raises when no node can be inspected or a server step fails.
// Every command waits for its reply until `deadlines` says so.
QCoro::Task<NfsSetupResult> autoSetupNfs(A2aClient& client, QStringList nodeIds, QStringList workerUrls,
                                         CheckDeadlines deadlines = {});

// Runs `command args` on the node; the reply's first text followed by its "raw_output".
// Errors propagate (a reply missing at its deadline as TimeoutError).
QCoro::Task<QString> hostCheck(A2aClient& client, QString url, QString nodeId, QString testId, QStringList args,
                               QString command, int timeoutSeconds = 300, CheckDeadlines deadlines = {});

// Runs `bash args`; true unless the node reports a non-zero "exit_code" or the call fails.
QCoro::Task<bool> hostCheckOk(A2aClient& client, QString url, QString nodeId, QString testId, QStringList args,
                              int timeoutSeconds = 300, CheckDeadlines deadlines = {});

// Runs the five probes at once; nothing when any of them fails.
QCoro::Task<std::optional<NodeInfo>> inspectNode(A2aClient& client, QString url, QString nodeId,
                                                 CheckDeadlines deadlines = {});

// Recognises an NFS export at the shared path that every node mounts, or that every node
// but the exporting one mounts. Nothing when some node was not inspected.
std::optional<ClusterMount> hasClusterWideMount(const std::vector<NodeInfo>& inspected, const QStringList& nodeIds);

// Sets every node's score: large unused NVMe disk first, avoid GPU nodes and NFS clients.
void scoreAll(std::vector<NodeInfo>& nodes);

// The export's clients: each node's agent host (unless it is a loopback tunnel) and its
// reported addresses. Empty when no address is known.
QStringList exportClientsFor(const std::vector<NodeInfo>& nodes);

// Prepares, exports to `clients` and starts the server; false when a step fails. An agent
// error while formatting or mounting the disk propagates.
QCoro::Task<bool> setupServer(A2aClient& client, NodeInfo server, QStringList clients,
                              CheckDeadlines deadlines = {});

// Mounts the export on one node and verifies it is writable; any error gives false.
QCoro::Task<bool> mountClient(A2aClient& client, QString url, QString nodeId, QString serverAddress,
                              std::optional<QString> sourceOverride = std::nullopt, CheckDeadlines deadlines = {});

}  // namespace orvane
