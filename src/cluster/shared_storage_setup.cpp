#include "cluster/shared_storage_setup.h"

#include "cluster/cluster_context.h"
#include "cluster/shared_storage_scripts.h"
#include "common/fan_out.h"
#include "common/log.h"
#include "engine/nfs_exports.h"

namespace orvane {

namespace {

const QString kExportPath = QStringLiteral("/mnt/shared");

}  // namespace

QCoro::Task<Json> SharedStorageSetup::setupNfs() {
  m_context.requireHosts();
  const QStringList hosts = m_context.uploadedHosts;
  const SshSettings settings = m_context.sshSettings;
  SshClient& ssh = m_context.ssh;

  const auto probe = [&ssh, settings](const QString& host) {
    return ssh.runCommand(sharedStorageProbeCommand(), host, settings, kProbeTimeout);
  };
  const std::vector<SshResult> probed = co_await fanOutWindow(hosts, settings.fanout, probe);
  QList<SharedStorageProbe> probes;
  QList<int> freeGb;
  for (const SshResult& result : probed) {
    probes << (result.success ? parseSharedStorageProbe(result.stdOut) : SharedStorageProbe{});
    freeGb << probes.back().freeGb;
  }
  const int serverIndex = chooseNfsServer(freeGb);
  const QString server = hosts[serverIndex];
  logLine("setupNfs", QStringLiteral("server=%1 freeGb=%2").arg(server, QString::number(freeGb[serverIndex])));

  const QStringList exportClients = nfsExportClients(hosts, probes);
  if (exportClients.isEmpty()) {
    logLine("setupNfs", kNfsNoAddressRefusal);
    co_return Json{{"success", false}, {"server_ip", server}, {"error", kNfsNoAddressRefusal}};
  }
  logLine("setupNfs", QStringLiteral("exporting %1 to %2").arg(kExportPath, exportClients.join(QLatin1Char(' '))));
  const SshResult served = co_await ssh.runCommand(nfsServerScript(exportClients), server, settings, kServerTimeout);
  if (!served.success || !served.stdOut.contains(QStringLiteral("NFS_SERVER_OK"))) {
    const QString error = served.error.value_or(QStringLiteral("NFS server setup failed: ") + served.stdOut);
    logLine("setupNfs", QStringLiteral("server setup failed on %1: %2").arg(server, error));
    co_return Json{{"success", false}, {"server_ip", server}, {"error", error}};
  }

  Json clients = Json::array();
  bool success = true;
  for (const QString& host : hosts) {
    if (host == server) continue;
    const SshResult mounted = co_await ssh.runCommand(nfsClientScript(server), host, settings, kClientTimeout);
    const bool ok = mounted.success && (mounted.stdOut.contains(QStringLiteral("MOUNT_OK")) ||
                                        mounted.stdOut.contains(QStringLiteral("ALREADY_MOUNTED")));
    Json entry{{"hostname", host}, {"mounted", ok}};
    if (!mounted.success) entry["error"] = mounted.error.value_or(QString());
    if (!ok) {
      success = false;
      logLine("setupNfs", QStringLiteral("mount failed on %1: %2").arg(host, mounted.error.value_or(mounted.stdOut)));
    }
    clients.push_back(std::move(entry));
  }
  if (success) m_context.nfsHubHost = server;
  co_return Json{{"success", success}, {"server_ip", server}, {"export_path", kExportPath}, {"clients", clients}};
}

}  // namespace orvane
