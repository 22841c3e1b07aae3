#include "cluster/peer_addresses.h"

#include "remote/shell_quote.h"

#include <QRegularExpression>

#include <algorithm>

namespace orvane {

bool isIpv4Literal(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  for (const QString& part : parts) {
    bool ok = false;
    const int value = part.toInt(&ok, 10);
    if (!ok || value < 0 || value > 255) return false;
  }
  return true;
}

QStringList extractIpv4Literals(const QString& text) {
  static const QRegularExpression literal(QStringLiteral("\\b(?:\\d{1,3}\\.){3}\\d{1,3}\\b"));
  QStringList found;
  auto it = literal.globalMatch(text);
  while (it.hasNext()) {
    const QString candidate = it.next().captured(0);
    if (isIpv4Literal(candidate) && !candidate.startsWith(QStringLiteral("127.")) && !found.contains(candidate))
      found << candidate;
  }
  return found;
}

int ipv4Priority(const QString& address) {
  if (address.startsWith(QStringLiteral("192.168."))) return 10;
  if (address.startsWith(QStringLiteral("10.42."))) return 70;
  if (address.startsWith(QStringLiteral("10."))) return 20;
  if (address.startsWith(QStringLiteral("172.17.")) || address.startsWith(QStringLiteral("172.18."))) return 80;
  if (address.startsWith(QStringLiteral("172."))) {
    bool ok = false;
    const int second = address.section(QLatin1Char('.'), 1, 1).toInt(&ok);
    return ok && second >= 16 && second <= 31 ? 30 : 60;
  }
  if (address.startsWith(QStringLiteral("169.254."))) return 90;
  return 50;
}

QStringList rankIpv4Candidates(QStringList literals) {
  std::stable_sort(literals.begin(), literals.end(), [](const QString& a, const QString& b) {
    const int pa = ipv4Priority(a), pb = ipv4Priority(b);
    return pa != pb ? pa < pb : a < b;
  });
  return literals.mid(0, 4);
}

QString peerReachabilityProbeCommand(const QString& targetIp, int port) {
  return QStringLiteral("TARGET_IP=%1 TARGET_PORT=%2 python3 - <<'PY'\n"
                        "import os, socket\n"
                        "ip = os.environ.get('TARGET_IP', '').strip()\n"
                        "port = int(os.environ.get('TARGET_PORT', '22'))\n"
                        "s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)\n"
                        "s.settimeout(1.5)\n"
                        "try:\n"
                        "    s.connect((ip, port))\n"
                        "    print('OK')\n"
                        "except Exception:\n"
                        "    print('FAIL')\n"
                        "finally:\n"
                        "    s.close()\n"
                        "PY")
      .arg(shellQuote(targetIp), shellQuote(QString::number(port)));
}

}  // namespace orvane
