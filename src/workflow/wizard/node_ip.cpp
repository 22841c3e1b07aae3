#include "workflow/wizard/node_ip.h"

#include <QRegularExpression>

namespace orvane {

QString resolveNodeIp(const QString& text, const QStringList& hosts) {
  static const QRegularExpression nodeId(QStringLiteral("gpu-node-(\\d+)"));
  const QRegularExpressionMatch match = nodeId.match(text);
  if (!match.hasMatch()) return text;
  bool ok = false;
  const qlonglong n = match.captured(1).toLongLong(&ok);  // absurdly long digit runs fail here
  if (!ok || n < 1 || n > hosts.size()) return text;
  return hosts[qsizetype(n - 1)];
}

}  // namespace orvane
