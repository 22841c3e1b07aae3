#include "report/report_table_painter.h"

#include "report/report_style.h"

#include <algorithm>

namespace orvane {

namespace {
constexpr double kFontSize = 9;
constexpr double kPadX = 4;
constexpr double kPadY = 3;
constexpr double kBorder = 0.5;
}  // namespace

ReportTablePainter::ReportTablePainter(PdfCanvas& canvas, ReportPages& pages, const ReportBlock& table)
    : m_canvas(canvas), m_pages(pages), m_table(table), m_columnWidth(pages.width() / table.columns) {}

ReportTablePainter::Row ReportTablePainter::layoutRow(int index) const {
  const QFont font = PdfCanvas::font(kFontSize, m_table.headerRow && index == 0);
  Row row;
  double tallest = 0;
  for (const QString& cell : m_table.rows[index]) {
    row.cells.push_back(m_canvas.wrap(cell, font, m_columnWidth - 2 * kPadX));
    tallest = std::max(tallest, row.cells.back().height());
  }
  row.height = tallest + 2 * kPadY;
  return row;
}

void ReportTablePainter::paint() {
  const int count = int(m_table.rows.size());
  int first = 0;
  std::optional<Row> pending;
  if (m_table.headerRow) {
    Row header = layoutRow(0);
    first = 1;
    // A header row never stands alone at the foot of a page.
    if (count > 1) pending = layoutRow(1);
    const double body = pending ? std::min(pending->height, m_pages.capacity() / 2) : 0;
    m_pages.keepTogether(header.height + body);
    paintRow(header, true);
    // Repeated on continuation pages unless it would crowd out the rows.
    if (header.height <= m_pages.capacity() / 3) m_header = std::move(header);
  }
  for (int i = first; i < count; ++i) {
    if (pending) {
      paintRow(*pending, false);
      pending.reset();
    } else {
      paintRow(layoutRow(i), false);
    }
  }
}

void ReportTablePainter::paintRow(const Row& row, bool isHeader) {
  const double headerHeight = (m_header && !isHeader) ? m_header->height : 0;
  if (row.height > m_pages.remaining() && row.height <= m_pages.capacity() - headerHeight && !m_pages.atPageTop())
    continueOnNewPage();

  const size_t cells = row.cells.size();
  std::vector<int> from(cells, 0), to(cells, 0);
  for (;;) {
    const double available = m_pages.remaining() - 2 * kPadY;
    double slice = 0;
    bool progress = false;
    bool done = true;
    for (size_t c = 0; c < cells; ++c) {
      const WrappedText& text = row.cells[c];
      int end = from[c];
      double height = 0;
      while (end < text.lineCount() && height + text.lineHeight(end) <= available) height += text.lineHeight(end++);
      to[c] = end;
      slice = std::max(slice, height);
      progress = progress || end > from[c];
      done = done && end == text.lineCount();
    }
    if (!progress && !done) {
      if (!m_freshPage && !m_pages.atPageTop()) {
        continueOnNewPage();
        continue;
      }
      // Not even one line fits on an empty page: place one line per cell anyway.
      done = true;
      for (size_t c = 0; c < cells; ++c) {
        if (from[c] < row.cells[c].lineCount()) {
          to[c] = from[c] + 1;
          slice = std::max(slice, row.cells[c].lineHeight(from[c]));
        }
        done = done && to[c] == row.cells[c].lineCount();
      }
    }
    paintSlice(row, from, to, slice + 2 * kPadY);
    m_pages.advance(slice + 2 * kPadY);
    m_freshPage = false;
    if (done) return;
    from = to;
    continueOnNewPage();
  }
}

void ReportTablePainter::paintSlice(const Row& row, const std::vector<int>& from, const std::vector<int>& to,
                                    double height) {
  const double top = m_pages.y();
  for (size_t c = 0; c < row.cells.size(); ++c) {
    const double x = m_pages.left() + double(c) * m_columnWidth;
    m_canvas.strokeRect(QRectF(x, top, m_columnWidth, height), report_style::kTableBorder, kBorder);
    double y = top + kPadY;
    for (int line = from[c]; line < to[c]; ++line) {
      m_canvas.drawLine(row.cells[c], line, x + kPadX, y, Qt::black);
      y += row.cells[c].lineHeight(line);
    }
  }
}

void ReportTablePainter::continueOnNewPage() {
  m_pages.startContentPage();
  if (m_header) {
    std::vector<int> all;
    for (const WrappedText& cell : m_header->cells) all.push_back(cell.lineCount());
    paintSlice(*m_header, std::vector<int>(all.size(), 0), all, m_header->height);
    m_pages.advance(m_header->height);
  }
  m_freshPage = true;
}

}  // namespace orvane
