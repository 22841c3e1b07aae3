#include "cluster/shared_storage_scripts.h"

#include "remote/shell_quote.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <optional>

namespace orvane {

namespace {

const QString kExportPath = QStringLiteral("/mnt/shared");
// No fsid=0: it would make /mnt/shared the NFSv4 root, and clients mount it by its own path.
const QString kExportOptions = QStringLiteral("(rw,sync,no_subtree_check,no_root_squash)");

// Runs privileged steps through sudo where the login user may, directly otherwise.
const QString kRunPriv = QStringLiteral(
    "if sudo -n true >/dev/null 2>&1; then run_priv() { sudo -n \"$@\"; }; else run_priv() { \"$@\"; }; fi\n");

std::optional<QString> ipv4Network(const QString& text) {
  static const QRegularExpression dotted(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
  QHostAddress address;
  if (!dotted.match(text).hasMatch() || !address.setAddress(text)) return std::nullopt;
  const quint32 network = address.toIPv4Address() & 0xFFFFFF00u;
  return QHostAddress(network).toString() + QStringLiteral("/24");
}

// A name the export file can hold as one client word.
bool isPlainHostName(const QString& host) {
  static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
  return name.match(host).hasMatch();
}

}  // namespace

QString sharedStorageProbeCommand() {
  return QStringLiteral(
      "echo \"free=$(df -BG / | tail -n1 | awk '{print $4}' | tr -d G)\"; "
      "echo \"addresses=$(hostname -I 2>/dev/null)\"");
}

SharedStorageProbe parseSharedStorageProbe(const QString& output) {
  SharedStorageProbe probe;
  for (const QString& raw : output.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.startsWith(QStringLiteral("free="))) {
      bool ok = false;
      const int value = line.mid(5).trimmed().toInt(&ok);
      probe.freeGb = ok ? value : 0;
    } else if (line.startsWith(QStringLiteral("addresses="))) {
      for (const QString& word : line.mid(10).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QHostAddress address;
        if (address.setAddress(word) && address.protocol() == QHostAddress::IPv4Protocol && !address.isLoopback())
          probe.addresses << word;
      }
    }
  }
  return probe;
}

int chooseNfsServer(const QList<int>& freeGb) {
  int best = -1;
  for (int i = 0; i < freeGb.size(); ++i)
    if (best < 0 || freeGb[i] > freeGb[best]) best = i;
  return best;
}

QStringList nfsExportClients(const QStringList& hosts, const QList<SharedStorageProbe>& probes) {
  QStringList clients;
  const auto add = [&clients](const QString& client) {
    if (!clients.contains(client)) clients << client;
  };
  for (int i = 0; i < hosts.size(); ++i) {
    QStringList networks;
    // An uploaded loopback address is how this node is reached, so it is kept.
    if (auto network = ipv4Network(hosts[i])) networks << *network;
    if (i < probes.size())
      for (const QString& address : probes[i].addresses)
        if (auto network = ipv4Network(address)) networks << *network;
    if (networks.isEmpty() && isPlainHostName(hosts[i])) networks << hosts[i];
    for (const QString& network : networks) add(network);
  }
  return clients;
}

QString nfsServerScript(const QStringList& clients) {
  QStringList entries;
  for (const QString& client : clients) entries << client + kExportOptions;
  const QString line = kExportPath + QLatin1Char(' ') + entries.join(QLatin1Char(' '));
  const QString path = shellQuote(kExportPath);
  return QStringLiteral("set -e\n") + kRunPriv +
         QStringLiteral(
             "run_priv mkdir -p %1\n"
             "run_priv apt-get install -y -q nfs-kernel-server >/dev/null 2>&1 || "
             "run_priv yum install -y -q nfs-utils >/dev/null 2>&1 || true\n"
             "run_priv test -f /etc/exports || run_priv touch /etc/exports\n"
             "if ! run_priv grep -qF %1 /etc/exports; then printf '%s\\n' %2 | run_priv tee -a /etc/exports >/dev/null; fi\n"
             "run_priv exportfs -ra\n"
             "run_priv systemctl enable --now nfs-kernel-server >/dev/null 2>&1 || "
             "run_priv systemctl enable --now nfs-server >/dev/null 2>&1 || true\n"
             "echo NFS_SERVER_OK\n")
             .arg(path, shellQuote(line));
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
