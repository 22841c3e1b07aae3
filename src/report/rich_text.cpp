#include "report/rich_text.h"

#include <QRegularExpression>

namespace orvane {

QList<TextSpan> buildRichText(const QString& line) {
  static const QRegularExpression bold(QStringLiteral(R"(\*\*(.+?)\*\*)"));
  QList<TextSpan> spans;
  qsizetype from = 0;
  for (auto it = bold.globalMatch(line); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    if (m.capturedStart() > from) spans.append({line.mid(from, m.capturedStart() - from), false});
    spans.append({m.captured(1), true});
    from = m.capturedEnd();
  }
  if (from < line.size() || spans.isEmpty()) spans.append({line.mid(from), false});
  return spans;
}

QString withoutBoldMarks(QString text) {
  return text.remove(QStringLiteral("**"));
}

}  // namespace orvane
