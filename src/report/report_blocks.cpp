#include "report/report_blocks.h"

#include <QRegularExpression>

#include <algorithm>

namespace orvane {

namespace {

bool isSeparator(const QString& line) {
  return line.startsWith(QLatin1String("|--")) || line.startsWith(QLatin1String("|-:"));
}

bool isTableRow(const QString& line) {
  return line.startsWith(QLatin1String("| ")) && !isSeparator(line);
}

QStringList cellsOf(const QString& line) {
  QStringList cells;
  for (const QString& part : line.split(u'|')) {
    const QString cell = part.trimmed();
    if (!cell.isEmpty()) cells.append(withoutBoldMarks(cell));
  }
  return cells;
}

class BlockBuilder {
 public:
  void addRow(QStringList cells, bool headerFollows) {
    if (!m_collecting) {
      m_collecting = true;
      m_header = headerFollows;
    }
    m_rows.append(std::move(cells));
  }

  // The table's width is that of its first row; other rows are padded, and a row with more
  // cells keeps the extra ones in its last cell so that nothing is lost.
  void closeTable() {
    if (!m_collecting) return;
    int columns = int(m_rows.front().size());
    if (columns == 0) {
      for (const QStringList& row : std::as_const(m_rows)) columns = std::max(columns, int(row.size()));
    }
    if (columns > 0) {
      ReportBlock table;
      table.kind = ReportBlock::Kind::table;
      table.columns = columns;
      table.headerRow = m_header;
      for (QStringList row : std::as_const(m_rows)) {
        if (row.size() > columns) {
          const QString rest = row.mid(columns - 1).join(QStringLiteral(" | "));
          row = row.mid(0, columns - 1);
          row.append(rest);
        }
        while (row.size() < columns) row.append(QString());
        table.rows.append(std::move(row));
      }
      m_blocks.append(std::move(table));
    }
    m_rows.clear();
    m_collecting = false;
    m_header = false;
  }

  void add(ReportBlock block) { m_blocks.append(std::move(block)); }

  QList<ReportBlock> take() {
    closeTable();
    return std::move(m_blocks);
  }

 private:
  QList<ReportBlock> m_blocks;
  QList<QStringList> m_rows;
  bool m_collecting = false;
  bool m_header = false;
};

ReportBlock textBlock(ReportBlock::Kind kind, QString text) {
  ReportBlock block;
  block.kind = kind;
  block.text = std::move(text);
  return block;
}

}  // namespace

QList<ReportBlock> parseReportBlocks(const QString& markdown) {
  static const QRegularExpression numbered(QStringLiteral(R"(^(\d+\.)\s(.*)$)"));
  QStringList lines = markdown.split(u'\n');
  for (QString& line : lines) {
    if (line.endsWith(u'\r')) line.chop(1);
  }
  BlockBuilder builder;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    if (isTableRow(line)) {
      const bool headerFollows = i + 1 < lines.size() && lines[i + 1].startsWith(QLatin1String("|--"));
      builder.addRow(cellsOf(line), headerFollows);
      continue;
    }
    if (isSeparator(line)) continue;
    builder.closeTable();

    if (line.startsWith(QLatin1String("### "))) {
      builder.add(textBlock(ReportBlock::Kind::heading3, line.mid(4)));
    } else if (line.startsWith(QLatin1String("## "))) {
      builder.add(textBlock(ReportBlock::Kind::heading2, line.mid(3)));
    } else if (line.startsWith(QLatin1String("# "))) {
      continue;
    } else if (line.startsWith(QLatin1String("- ")) || line.startsWith(QLatin1String("* "))) {
      builder.add(textBlock(ReportBlock::Kind::bullet, withoutBoldMarks(line.mid(2))));
    } else if (const QRegularExpressionMatch m = numbered.match(line); m.hasMatch()) {
      ReportBlock row = textBlock(ReportBlock::Kind::numbered, withoutBoldMarks(m.captured(2)));
      row.marker = m.captured(1) + u' ';
      builder.add(std::move(row));
    } else if (line.trimmed() == QLatin1String("---")) {
      builder.add(textBlock(ReportBlock::Kind::rule, QString()));
    } else if (line.trimmed().isEmpty() || line.startsWith(QLatin1String("```"))) {
      continue;
    } else {
      ReportBlock paragraph;
      paragraph.kind = ReportBlock::Kind::paragraph;
      paragraph.spans = buildRichText(line);
      builder.add(std::move(paragraph));
    }
  }
  return builder.take();
}

}  // namespace orvane
