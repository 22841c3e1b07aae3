#include "engine/nfs_setup.h"

#include "engine/nfs_exports.h"

#include "clients/a2a_client.h"
#include "common/errors.h"
#include "common/fan_out.h"
#include "common/json.h"
#include "common/log.h"

#include <QSet>
#include <QUrl>

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace orvane {

namespace {

constexpr const char* kTag = "setupNfs";
constexpr int kLongStepSeconds = 120;  // formatting and package installation
constexpr int kStepSeconds = 300;
constexpr qint64 kLargeDiskBytes = 107374182400;  // 100 GiB

const QString kHostCheck = QStringLiteral("host-check");
const QString kBash = QStringLiteral("bash");

// Markers the remote scripts print; the setup decides on them.
const QString kFormatOk = QStringLiteral("FORMAT_OK");
const QString kMountOk = QStringLiteral("MOUNT_OK");
const QString kSourceMismatch = QStringLiteral("MOUNT_SOURCE_MISMATCH");
const QString kMountFailed = QStringLiteral("MOUNT_FAILED");
const QString kAlreadyMounted = QStringLiteral("ERROR: already mounted");
const QString kHasFilesystem = QStringLiteral("ERROR: has filesystem");
const QString kNoGpu = QStringLiteral("NO_GPU");
const QString kNone = QStringLiteral("NONE");

// One literal word for the remote shell, whatever the value holds.
QString shellQuote(const QString& value) {
  QString inner = value;
  inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

// Every script run on the nodes. Values enter only as quoted shell words, in one
// substitution pass, so a value can neither break the quoting nor inject placeholders.
namespace scripts {

QString installPackage(const QString& aptPackage) {
  return QStringLiteral(
             "if command -v apt-get >/dev/null 2>&1; then\n"
             "  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq %1\n"
             "elif command -v dnf >/dev/null 2>&1; then\n"
             "  dnf install -y nfs-utils\n"
             "elif command -v yum >/dev/null 2>&1; then\n"
             "  yum install -y nfs-utils\n"
             "fi\n")
      .arg(shellQuote(aptPackage));
}

// Root-owned and not world-writable: root on the nodes (not squashed) writes, everyone reads.
QString createExport() {
  return QStringLiteral("mkdir -p %1 && chown root:root %1 && chmod 0755 %1").arg(shellQuote(kSharedPath));
}

// Refuses a disk that is mounted or carries a filesystem: data on it is never destroyed.
QString formatDevice(const QString& deviceName) {
  return QStringLiteral(
             "set -euo pipefail\n"
             "DEVICE=%1\n"
             "if mount | awk -v d=\"$DEVICE\" '$1 == d {found = 1} END {exit !found}'; then\n"
             "  echo %2\n"
             "  exit 1\n"
             "fi\n"
             "if [ -n \"$(blkid -o value -s TYPE \"$DEVICE\" 2>/dev/null || true)\" ]; then\n"
             "  echo %3\n"
             "  exit 1\n"
             "fi\n"
             "mkfs.ext4 -L nfs-shared \"$DEVICE\" </dev/null\n"
             "echo %4\n")
      .arg(shellQuote(QStringLiteral("/dev/") + deviceName), shellQuote(kAlreadyMounted),
           shellQuote(kHasFilesystem), shellQuote(kFormatOk));
}

QString mountDevice(const QString& deviceName) {
  return QStringLiteral(
             "set -euo pipefail\n"
             "DEVICE=%1\n"
             "MOUNT_POINT=%2\n"
             "mkdir -p \"$MOUNT_POINT\"\n"
             "mount \"$DEVICE\" \"$MOUNT_POINT\"\n"
             "chown root:root \"$MOUNT_POINT\"\n"
             "chmod 0755 \"$MOUNT_POINT\"\n"
             "if ! awk -v d=\"$DEVICE\" '$1 == d {found = 1} END {exit !found}' /etc/fstab 2>/dev/null; then\n"
             "  printf '%s\\n' \"$DEVICE $MOUNT_POINT ext4 defaults 0 2\" >> /etc/fstab\n"
             "fi\n"
             "echo %3\n")
      .arg(shellQuote(QStringLiteral("/dev/") + deviceName), shellQuote(kSharedPath), shellQuote(kMountOk));
}

QString installServer() { return installPackage(QStringLiteral("nfs-kernel-server")); }

// Replaces any earlier line for the path, so an older, wider export does not survive.
QString configureExports(const QStringList& clients) {
  return QStringLiteral(
             "set -euo pipefail\n"
             "EXPORT_PATH=%1\n"
             "EXPORT_LINE=%2\n"
             "touch /etc/exports\n"
             "KEPT=$(awk -v p=\"$EXPORT_PATH\" '$1 != p' /etc/exports)\n"
             "{ if [ -n \"$KEPT\" ]; then printf '%s\\n' \"$KEPT\"; fi; printf '%s\\n' \"$EXPORT_LINE\"; } > /etc/exports\n"
             "exportfs -ra\n")
      .arg(shellQuote(kSharedPath), shellQuote(nfsExportLine(kSharedPath, clients)));
}

QString startServer() {
  return QStringLiteral("systemctl enable --now nfs-kernel-server 2>/dev/null || systemctl enable --now nfs-server");
}

QString installClient() {
  return QStringLiteral(
             "if command -v mount.nfs >/dev/null 2>&1 || [ -x /sbin/mount.nfs ] || [ -x /usr/sbin/mount.nfs ]; then\n"
             "  exit 0\n"
             "fi\n") +
         installPackage(QStringLiteral("nfs-common"));
}

// Only an NFS mount is taken down to switch sources: a local disk at the mount point may be
// the very filesystem this node exports.
QString mountClient(const QString& source) {
  return QStringLiteral(
             "set -uo pipefail\n"
             "MOUNT_POINT=%1\n"
             "NFS_SOURCE=%2\n"
             "FSTAB_LINE=%3\n"
             "current_source() { findmnt -n -o SOURCE --target \"$MOUNT_POINT\" 2>/dev/null || true; }\n"
             "mkdir -p \"$MOUNT_POINT\"\n"
             "CURRENT=$(current_source)\n"
             "if [ -n \"$CURRENT\" ] && [ \"$CURRENT\" != \"$NFS_SOURCE\" ]; then\n"
             "  case \"$(findmnt -n -o FSTYPE --mountpoint \"$MOUNT_POINT\" 2>/dev/null || true)\" in\n"
             "    nfs*) umount \"$MOUNT_POINT\" || true ;;\n"
             "  esac\n"
             "fi\n"
             "if [ -f /etc/fstab ] && KEPT=$(awk -v m=\"$MOUNT_POINT\" "
             "'!($2 == m && ($3 == \"nfs\" || $3 == \"nfs4\"))' /etc/fstab); then\n"
             "  printf '%s\\n' \"$KEPT\" > /etc/fstab\n"
             "fi\n"
             "printf '%s\\n' \"$FSTAB_LINE\" >> /etc/fstab\n"
             "if [ \"$(current_source)\" != \"$NFS_SOURCE\" ]; then\n"
             "  mount \"$MOUNT_POINT\"\n"
             "fi\n"
             "if [ \"$(current_source)\" = \"$NFS_SOURCE\" ]; then\n"
             "  echo %4\n"
             "else\n"
             "  echo %5\n"
             "  exit 1\n"
             "fi\n")
      .arg(shellQuote(kSharedPath), shellQuote(source),
           shellQuote(source + QLatin1Char(' ') + kSharedPath +
                      QStringLiteral(" nfs _netdev,nofail,x-systemd.automount,x-systemd.idle-timeout=600,"
                                     "vers=4.2 0 0")),
           shellQuote(kMountOk), shellQuote(kSourceMismatch));
}

// Proves the mount is writable from this node, not just present.
QString verifyMount(const QString& nodeId) {
  return QStringLiteral(
             "set -euo pipefail\n"
             "MOUNT_POINT=%1\n"
             "NODE_ID=%2\n"
             "if mountpoint -q \"$MOUNT_POINT\"; then\n"
             "  VERIFY_FILE=\"$MOUNT_POINT/.verify-$NODE_ID\"\n"
             "  printf '%s\\n' \"verify-$NODE_ID\" > \"$VERIFY_FILE\"\n"
             "  cat \"$VERIFY_FILE\"\n"
             "  rm -f \"$VERIFY_FILE\"\n"
             "  echo %3\n"
             "else\n"
             "  echo %4\n"
             "  exit 1\n"
             "fi\n")
      .arg(shellQuote(kSharedPath), shellQuote(nodeId), shellQuote(kMountOk), shellQuote(kMountFailed));
}

QString gpuCheck() {
  return QStringLiteral("nvidia-smi -L 2>/dev/null || amd-smi list 2>/dev/null || echo ") + kNoGpu;
}

QString existingNfs() {
  return QStringLiteral("findmnt -t nfs,nfs4 -o TARGET,SOURCE -n 2>/dev/null || echo ") + kNone;
}

}  // namespace scripts

QStringList bashArgs(const QString& script) { return {QStringLiteral("-c"), script}; }

struct Probe {
  QString testId;
  QString command;
  QStringList args;
};

// The inspection probes, in the order inspectNode reads their outputs.
enum ProbeIndex { diskSpace, blockDevices, gpuCheck, existingNfs, nodeIp };

const std::vector<Probe>& probes() {
  static const std::vector<Probe> list{
      {QStringLiteral("nfs_setup.inspect.disk_space"), QStringLiteral("df"),
       {QStringLiteral("-BG"), QStringLiteral("--output=avail,target,fstype"), QStringLiteral("/")}},
      {QStringLiteral("nfs_setup.inspect.block_devices"), QStringLiteral("lsblk"),
       {QStringLiteral("-o"), QStringLiteral("NAME,SIZE,TYPE,MOUNTPOINT,FSTYPE,ROTA,PKNAME"), QStringLiteral("-J")}},
      {QStringLiteral("nfs_setup.inspect.gpu_check"), kBash, bashArgs(scripts::gpuCheck())},
      {QStringLiteral("nfs_setup.inspect.existing_nfs"), kBash, bashArgs(scripts::existingNfs())},
      {QStringLiteral("nfs_setup.inspect.node_ip"), kBash, bashArgs(nodeAddressProbeScript())},
  };
  return list;
}

Json commandPayload(const QString& testId, const QString& nodeId, const QString& command, const QStringList& args,
                    int timeoutSeconds) {
  return Json{{"test_id", testId},
              {"node_id", nodeId},
              {"command", command},
              {"args", toJson(args)},
              {"timeout_seconds", timeoutSeconds}};
}

std::vector<QString> sharedSources(const NodeInfo& node) {
  std::vector<QString> sources;
  for (const auto& [target, source] : node.nfsMounts)
    if (target == kSharedPath) sources.push_back(source);
  return sources;
}

struct MountOutcome {
  QStringList clients;
  QStringList failed;
};

// Mounts all `nodes` at once; outcomes in the nodes' order.
QCoro::Task<MountOutcome> mountAll(A2aClient& client, std::vector<NodeInfo> nodes, QString serverAddress,
                                   std::optional<QString> sourceOverride, CheckDeadlines deadlines) {
  // Kept in a local: GCC 12 destroys a capturing lambda temporary inside co_await twice.
  const auto start = [&client, serverAddress, sourceOverride, deadlines](const NodeInfo& n) {
    return mountClient(client, n.url, n.nodeId, serverAddress, sourceOverride, deadlines);
  };
  const std::vector<bool> mounted = co_await fanOut(nodes, start);
  MountOutcome outcome;
  for (size_t i = 0; i < nodes.size(); ++i) (mounted[i] ? outcome.clients : outcome.failed) << nodes[i].nodeId;
  co_return outcome;
}

}  // namespace

QCoro::Task<QString> hostCheck(A2aClient& client, QString url, QString nodeId, QString testId, QStringList args,
                               QString command, int timeoutSeconds, CheckDeadlines deadlines) {
  Json payload = commandPayload(testId, nodeId, command, args, timeoutSeconds);
  const Millis deadline = deadlines.forCheck(kHostCheck, payload);
  const A2aMessage reply = co_await client.sendMessage(url, std::move(payload), kHostCheck, deadline);
  QString output = reply.firstText().value_or(QString());
  if (const auto data = reply.firstData()) output += textMember(*data, "raw_output").value_or(QString());
  co_return output;
}

QCoro::Task<bool> hostCheckOk(A2aClient& client, QString url, QString nodeId, QString testId, QStringList args,
                              int timeoutSeconds, CheckDeadlines deadlines) {
  try {
    Json payload = commandPayload(testId, nodeId, kBash, args, timeoutSeconds);
    const Millis deadline = deadlines.forCheck(kHostCheck, payload);
    const A2aMessage reply = co_await client.sendMessage(url, std::move(payload), kHostCheck, deadline);
    const auto data = reply.firstData();
    if (!data || intMember(*data, "exit_code", 0) == 0) co_return true;
    logLine(kTag, testId + QStringLiteral(" failed on ") + nodeId);
  } catch (...) {
    logLine(kTag, testId + QStringLiteral(" failed on ") + nodeId + QStringLiteral(": ") + currentErrorText());
  }
  co_return false;
}

QCoro::Task<std::optional<NodeInfo>> inspectNode(A2aClient& client, QString url, QString nodeId,
                                                 CheckDeadlines deadlines) {
  const auto start = [&client, url, nodeId, deadlines](const Probe& probe) {
    return hostCheck(client, url, nodeId, probe.testId, probe.args, probe.command, kStepSeconds, deadlines);
  };
  std::vector<QString> outputs;
  try {
    outputs = co_await fanOut(probes(), start);
  } catch (...) {
    logLine(kTag, QStringLiteral("Inspection failed on ") + nodeId + QStringLiteral(": ") + currentErrorText());
    co_return std::nullopt;
  }
  NodeInfo node;
  node.nodeId = nodeId;
  node.url = url;
  node.addresses = parseNodeAddresses(outputs[nodeIp]);
  const QString agentHost = QUrl(url).host();
  node.ip = node.addresses.contains(agentHost) ? agentHost : node.addresses.value(0, url);
  node.freeSpaceGb = parseFreeSpaceGb(outputs[diskSpace]);
  const QString gpus = outputs[gpuCheck];
  node.hasGpu = !gpus.contains(kNoGpu) && !gpus.trimmed().isEmpty();
  node.nfsMounts = parseNfsMounts(outputs[existingNfs]);
  node.hasNfsMounts = !node.nfsMounts.empty();
  node.unusedDevice = findUnusedDevice(outputs[blockDevices]);
  co_return node;
}

std::optional<ClusterMount> hasClusterWideMount(const std::vector<NodeInfo>& inspected, const QStringList& nodeIds) {
  QSet<QString> inspectedIds;
  for (const NodeInfo& node : inspected) inspectedIds.insert(node.nodeId);
  const QSet<QString> wanted(nodeIds.begin(), nodeIds.end());
  if (inspectedIds != wanted) return std::nullopt;

  QSet<QString> mounted;
  QSet<QString> hosts;
  QString firstNode;
  QString firstSource;
  for (const NodeInfo& node : inspected) {
    const std::vector<QString> sources = sharedSources(node);
    if (sources.empty()) continue;
    if (mounted.isEmpty()) {
      firstNode = node.nodeId;
      firstSource = sources.front();
    }
    mounted.insert(node.nodeId);
    for (const QString& source : sources) {
      const QString trimmed = source.trimmed();
      if (!trimmed.isEmpty() && trimmed.contains(QLatin1Char(':'))) hosts.insert(trimmed.section(QLatin1Char(':'), 0, 0));
    }
  }
  if (mounted.isEmpty() || hosts.size() != 1) return std::nullopt;
  const QString host = *hosts.begin();

  const QSet<QString> missing = wanted - mounted;
  if (missing.isEmpty()) return ClusterMount{firstNode, host, firstSource};
  if (missing.size() != 1) return std::nullopt;
  // The one node without the mount may be the exporting server itself.
  const auto unmounted = std::find_if(inspected.begin(), inspected.end(),
                                      [&](const NodeInfo& n) { return !mounted.contains(n.nodeId); });
  if (unmounted->nodeId == host || unmounted->ip == host) return ClusterMount{unmounted->nodeId, host, firstSource};
  return std::nullopt;
}

void scoreAll(std::vector<NodeInfo>& nodes) {
  for (NodeInfo& node : nodes) {
    int score = 0;
    const auto& device = node.unusedDevice;
    if (device && device->sizeBytes >= kLargeDiskBytes) score = device->isNvme ? 700 : 500;
    if (!node.hasGpu) score += 100;
    if (!device) {
      score += node.freeSpaceGb;
      if (node.freeSpaceGb < 100) score -= 500;
    }
    if (node.hasNfsMounts) score -= 1000;
    node.score = score;
  }
}

QStringList exportClientsFor(const std::vector<NodeInfo>& nodes) {
  QList<ExportNode> exportNodes;
  for (const NodeInfo& node : nodes) {
    // A loopback agent URL is a tunnel from the workstation, not where the node is.
    QString host = QUrl(node.url).host();
    if (host == QStringLiteral("localhost") || host.startsWith(QStringLiteral("127."))) host.clear();
    exportNodes.append(ExportNode{host, node.addresses});
  }
  return nfsExportClients(exportNodes);
}

QCoro::Task<bool> setupServer(A2aClient& client, NodeInfo server, QStringList clients, CheckDeadlines deadlines) {
  const QString url = server.url;
  const QString id = server.nodeId;
  if (!server.unusedDevice) {
    if (!co_await hostCheckOk(client, url, id, QStringLiteral("nfs_setup.server.create_export"),
                              bashArgs(scripts::createExport()), kStepSeconds, deadlines))
      co_return false;
  } else {
    const QString device = server.unusedDevice->name;
    const QString formatted = co_await hostCheck(client, url, id, QStringLiteral("nfs_setup.server.format_device"),
                                                 bashArgs(scripts::formatDevice(device)), kBash, kLongStepSeconds, deadlines);
    if (!formatted.contains(kFormatOk)) {
      logLine(kTag, QStringLiteral("Formatting /dev/") + device + QStringLiteral(" failed on ") + id);
      co_return false;
    }
    const QString mounted = co_await hostCheck(client, url, id, QStringLiteral("nfs_setup.server.mount_device"),
                                               bashArgs(scripts::mountDevice(device)), kBash, kStepSeconds, deadlines);
    if (!mounted.contains(kMountOk)) {
      logLine(kTag, QStringLiteral("Mounting /dev/") + device + QStringLiteral(" failed on ") + id);
      co_return false;
    }
  }
  if (!co_await hostCheckOk(client, url, id, QStringLiteral("nfs_setup.server.install"),
                            bashArgs(scripts::installServer()), kLongStepSeconds, deadlines))
    co_return false;
  if (!co_await hostCheckOk(client, url, id, QStringLiteral("nfs_setup.server.configure_exports"),
                            bashArgs(scripts::configureExports(clients)), kStepSeconds, deadlines))
    co_return false;
  co_return co_await hostCheckOk(client, url, id, QStringLiteral("nfs_setup.server.start"),
                                 bashArgs(scripts::startServer()), kStepSeconds, deadlines);
}

QCoro::Task<bool> mountClient(A2aClient& client, QString url, QString nodeId, QString serverAddress,
                              std::optional<QString> sourceOverride, CheckDeadlines deadlines) {
  try {
    if (!co_await hostCheckOk(client, url, nodeId, QStringLiteral("nfs_setup.client.install"),
                              bashArgs(scripts::installClient()), kLongStepSeconds, deadlines))
      co_return false;
    const QString source = sourceOverride.value_or(serverAddress + QLatin1Char(':') + kSharedPath);
    if (!co_await hostCheckOk(client, url, nodeId, QStringLiteral("nfs_setup.client.mount"),
                              bashArgs(scripts::mountClient(source)), kStepSeconds, deadlines))
      co_return false;
    const QString verified = co_await hostCheck(client, url, nodeId, QStringLiteral("nfs_setup.client.verify"),
                                                bashArgs(scripts::verifyMount(nodeId)), kBash, kStepSeconds, deadlines);
    co_return verified.contains(kMountOk);
  } catch (...) {
    logLine(kTag, QStringLiteral("Mount failed on ") + nodeId + QStringLiteral(": ") + currentErrorText());
    co_return false;
  }
}

QCoro::Task<NfsSetupResult> autoSetupNfs(A2aClient& client, QStringList nodeIds, QStringList workerUrls,
                                         CheckDeadlines deadlines) {
  std::vector<qsizetype> positions(size_t(workerUrls.size()));
  std::iota(positions.begin(), positions.end(), qsizetype(0));
  const auto start = [&client, &workerUrls, &nodeIds, deadlines](qsizetype i) {
    return inspectNode(client, workerUrls.at(i), nodeIds.value(i), deadlines);
  };
  const auto found = co_await fanOut(positions, start);
  std::vector<NodeInfo> inspected;
  for (const auto& node : found)
    if (node) inspected.push_back(*node);
  if (inspected.empty()) throw std::runtime_error("NFS setup: no nodes could be inspected");

  NfsSetupResult result;
  if (const auto existing = hasClusterWideMount(inspected, nodeIds)) {
    std::vector<NodeInfo> missing;
    for (const NodeInfo& node : inspected)
      if (sharedSources(node).empty()) missing.push_back(node);
    logLine(kTag, QStringLiteral("Existing mount of ") + existing->source + QStringLiteral(" found; completing ") +
                      QString::number(missing.size()) + QStringLiteral(" node(s)"));
    MountOutcome outcome = co_await mountAll(client, missing, existing->serverHost, existing->source, deadlines);
    result.nfsServer = existing->serverNodeId;
    result.nfsClients = outcome.clients;
    result.nfsFailed = outcome.failed;
    result.skipped = true;
    co_return result;
  }

  // Sort a copy: clients are reported in worker order.
  std::vector<NodeInfo> ranked = inspected;
  scoreAll(ranked);
  std::stable_sort(ranked.begin(), ranked.end(), [](const NodeInfo& a, const NodeInfo& b) { return a.score > b.score; });
  const NodeInfo server = ranked.front();

  const QStringList clients = exportClientsFor(inspected);
  logLine(kTag, QStringLiteral("server=") + server.nodeId + QStringLiteral(" score=") + QString::number(server.score) +
                    QStringLiteral(" export clients=") + clients.join(QLatin1Char(' ')));
  if (clients.isEmpty()) throw std::runtime_error(kNfsNoAddressRefusal.toStdString());

  if (!co_await setupServer(client, server, clients, deadlines))
    throw std::runtime_error(QStringLiteral("NFS server setup failed on %1").arg(server.nodeId).toStdString());

  std::vector<NodeInfo> others;
  for (const NodeInfo& node : inspected)
    if (node.nodeId != server.nodeId) others.push_back(node);
  MountOutcome outcome = co_await mountAll(client, others, server.ip, std::nullopt, deadlines);
  result.nfsServer = server.nodeId;
  if (server.unusedDevice) result.nfsDevice = QStringLiteral("/dev/") + server.unusedDevice->name;
  result.nfsClients = outcome.clients;
  result.nfsFailed = outcome.failed;
  co_return result;
}

}  // namespace orvane
