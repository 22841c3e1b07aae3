#include "engine/nfs_exports.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace orvane {

const QString kNfsNoAddressRefusal = QStringLiteral(
    "Refusing to export /mnt/shared: no node address is known, and the export is never opened to a subnet or "
    "to 0.0.0.0/0");

namespace {

const QString kExportOptions = QStringLiteral("(rw,sync,no_subtree_check,no_root_squash)");

// A dotted IPv4 address a peer could connect from.
bool isReachableIpv4(const QString& word) {
  static const QRegularExpression dotted(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
  QHostAddress address;
  if (!dotted.match(word).hasMatch() || !address.setAddress(word)) return false;
  const quint32 value = address.toIPv4Address();
  return value != 0 && (value >> 24) != 127 && (value >> 16) != 0xA9FE;  // 0.0.0.0, loopback, link-local
}

void addOnce(QStringList& list, const QString& value) {
  if (!list.contains(value)) list << value;
}

}  // namespace

QString nodeAddressProbeScript() {
  return QStringLiteral(
      "ip -o -4 addr show scope global 2>/dev/null | awk '{print \"interface=\" $2 \" \" $4}'; "
      "echo \"addresses=$(hostname -I 2>/dev/null)\"");
}

bool isContainerInterface(const QString& name) {
  static const QRegularExpression bridge(QStringLiteral(
      "^(docker|br-|veth|virbr|cni|flannel|cali|weave|podman|lxcbr|lxdbr|kube-|cilium|vxlan|tunl|lxc)"));
  return bridge.match(name).hasMatch();
}

QStringList parseNodeAddresses(const QString& probeOutput) {
  QStringList byInterface;
  QStringList plain;
  bool sawInterface = false;
  for (const QString& raw : probeOutput.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.startsWith(QStringLiteral("interface="))) {
      sawInterface = true;
      const QStringList fields = line.mid(10).split(QLatin1Char(' '), Qt::SkipEmptyParts);
      if (fields.size() < 2 || isContainerInterface(fields[0].section(QLatin1Char('@'), 0, 0))) continue;
      const QString address = fields[1].section(QLatin1Char('/'), 0, 0);
      if (isReachableIpv4(address)) addOnce(byInterface, address);
      continue;
    }
    QString words = line;
    if (line.startsWith(QStringLiteral("addresses=")))
      words = line.mid(10);
    else if (line.contains(QLatin1Char('=')))
      continue;  // another probe's line
    for (const QString& word : words.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
      if (isReachableIpv4(word)) addOnce(plain, word);
  }
  return sawInterface ? byInterface : plain;
}

bool isExportClientWord(const QString& host) {
  static const QRegularExpression dotted(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
  static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
  if (dotted.match(host).hasMatch()) {
    QHostAddress address;
    return address.setAddress(host) && address.toIPv4Address() != 0 && address.toIPv4Address() != 0xFFFFFFFFu;
  }
  return name.match(host).hasMatch();
}

QStringList nfsExportClients(const QList<ExportNode>& nodes) {
  QStringList clients;
  for (const ExportNode& node : nodes) {
    if (isExportClientWord(node.campaignAddress)) addOnce(clients, node.campaignAddress);
    for (const QString& address : node.reported)
      if (isReachableIpv4(address)) addOnce(clients, address);
  }
  return clients;
}

QString nfsExportLine(const QString& path, const QStringList& clients) {
  QStringList entries;
  for (const QString& client : clients) entries << client + kExportOptions;
  return path + QLatin1Char(' ') + entries.join(QLatin1Char(' '));
}

}  // namespace orvane
