#pragma once

#include <QList>
#include <QString>

namespace orvane {

// A run of text in one weight.
struct TextSpan {
  QString text;
  bool bold = false;

  bool operator==(const TextSpan&) const = default;
};

// One line in which the parts enclosed in double asterisks are bold; single asterisks stay
// visible as they are.
QList<TextSpan> buildRichText(const QString& line);

// The line without any "**".
QString withoutBoldMarks(QString text);

}  // namespace orvane
