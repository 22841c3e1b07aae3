#include "cluster/shared_storage_scripts.h"

#include "engine/nfs_exports.h"
#include "remote/shell_quote.h"


namespace orvane {

namespace {

const QString kExportPath = QStringLiteral("/mnt/shared");

// Runs privileged steps through sudo where the login user may, directly otherwise.
const QString kRunPriv = QStringLiteral(
    "if sudo -n true >/dev/null 2>&1; then run_priv() { sudo -n \"$@\"; }; else run_priv() { \"$@\"; }; fi\n");

}  // namespace

QString sharedStorageProbeCommand() {
  return QStringLiteral(
      "echo \"free=$(df -BG / | tail -n1 | awk '{print $4}' | tr -d G)\"; ") + nodeAddressProbeScript();
}

SharedStorageProbe parseSharedStorageProbe(const QString& output) {
  SharedStorageProbe probe;
  for (const QString& raw : output.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.startsWith(QStringLiteral("free="))) {
      bool ok = false;
      const int value = line.mid(5).trimmed().toInt(&ok);
      probe.freeGb = ok ? value : 0;
    }
  }
  probe.addresses = parseNodeAddresses(output);
  return probe;
}

int chooseNfsServer(const QList<int>& freeGb) {
  int best = -1;
  for (int i = 0; i < freeGb.size(); ++i)
    if (best < 0 || freeGb[i] > freeGb[best]) best = i;
  return best;
}

QStringList nfsExportClients(const QStringList& hosts, const QList<SharedStorageProbe>& probes) {
  QList<ExportNode> nodes;
  for (int i = 0; i < hosts.size(); ++i)
    nodes.append(ExportNode{hosts[i], i < probes.size() ? probes[i].addresses : QStringList{}});
  return orvane::nfsExportClients(nodes);
}

QString nfsServerScript(const QStringList& clients) {
  const QString path = shellQuote(kExportPath);
  return QStringLiteral("set -e\n") + kRunPriv +
         QStringLiteral(
             "run_priv mkdir -p %1\n"
             "run_priv chown root:root %1\n"
             "run_priv chmod 0755 %1\n"
             "run_priv apt-get install -y -q nfs-kernel-server >/dev/null 2>&1 || "
             "run_priv yum install -y -q nfs-utils >/dev/null 2>&1 || true\n"
             "run_priv test -f /etc/exports || run_priv touch /etc/exports\n"
             "kept=$(run_priv awk -v p=%1 '$1 != p' /etc/exports)\n"
             "{ if [ -n \"$kept\" ]; then printf '%s\\n' \"$kept\"; fi; printf '%s\\n' %2; } | "
             "run_priv tee /etc/exports >/dev/null\n"
             "run_priv exportfs -ra\n"
             "run_priv systemctl enable --now nfs-kernel-server >/dev/null 2>&1 || "
             "run_priv systemctl enable --now nfs-server >/dev/null 2>&1 || true\n"
             "echo NFS_SERVER_OK\n")
             .arg(path, shellQuote(nfsExportLine(kExportPath, clients)));
}

QString nfsClientScript(const QString& server) {
  const QString path = shellQuote(kExportPath);
  return QStringLiteral("set -e\n") + kRunPriv +
         QStringLiteral(
             "run_priv apt-get install -y -q nfs-common >/dev/null 2>&1 || "
             "run_priv yum install -y -q nfs-utils >/dev/null 2>&1 || true\n"
             "run_priv mkdir -p %1\n"
             "if mountpoint -q %1; then echo ALREADY_MOUNTED; exit 0; fi\n"
             "run_priv mount -t nfs4 -o vers=4.2 %2 %1\n"
             "if mountpoint -q %1; then echo MOUNT_OK; fi\n")
             .arg(path, shellQuote(server + QLatin1Char(':') + kExportPath));
}

}  // namespace orvane
