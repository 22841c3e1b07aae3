#pragma once

#include "report/rich_text.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace orvane {

// What one or more Markdown lines of a report become in the PDF.
struct ReportBlock {
  enum class Kind { heading2, heading3, bullet, numbered, rule, paragraph, table };

  Kind kind = Kind::paragraph;
  QString text;             // headings as written; bullets and numbered rows without "**"
  QString marker;           // numbered rows: "1. "
  QList<TextSpan> spans;    // paragraphs
  QList<QStringList> rows;  // tables: every row has exactly `columns` cells
  int columns = 0;
  bool headerRow = false;
};

// The report's lines as PDF blocks. The "# " title is left out (the cover carries it), so are
// empty lines, table separators and code fences.
QList<ReportBlock> parseReportBlocks(const QString& markdown);

}  // namespace orvane
