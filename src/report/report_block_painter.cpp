#include "report/report_block_painter.h"

#include "report/report_style.h"
#include "report/report_table_painter.h"

#include <algorithm>

namespace orvane {

namespace {
constexpr double kBodySize = 10;
constexpr double kListIndent = 16;
constexpr double kNumberBox = 20;
// A heading keeps at least this much of what follows on its page.
constexpr double kKeepWithHeading = 28;
}  // namespace

void ReportBlockPainter::paint(const ReportBlock& block) {
  using Kind = ReportBlock::Kind;
  switch (block.kind) {
    case Kind::heading3:
      paintHeading(block.text, 13, 8, 4, false);
      break;
    case Kind::heading2:
      paintHeading(block.text, 16, 14, 4, true);
      break;
    case Kind::bullet:
      paintListRow(QStringLiteral("- "), true, 0, block.text);
      break;
    case Kind::numbered:
      paintListRow(block.marker, false, kNumberBox, block.text);
      break;
    case Kind::rule:
      paintRule();
      break;
    case Kind::paragraph: {
      m_pages.space(1);
      paintLines(m_canvas.wrap(block.spans, PdfCanvas::font(kBodySize, false), m_pages.width()), m_pages.left());
      m_pages.space(1);
      break;
    }
    case Kind::table:
      ReportTablePainter(m_canvas, m_pages, block).paint();
      m_pages.space(8);
      break;
  }
}

void ReportBlockPainter::paintHeading(const QString& text, double size, double above, double below, bool underline) {
  m_pages.space(above);
  const WrappedText wrapped = m_canvas.wrap(text, PdfCanvas::font(size, true), m_pages.width());
  const double rule = underline ? below + 0.5 + 6 : below;
  m_pages.keepTogether(std::min(wrapped.height() + rule + kKeepWithHeading, m_pages.capacity()));
  paintLines(wrapped, m_pages.left());
  if (underline) {
    m_pages.advance(below);
    const double y = m_pages.y() + 0.25;
    m_canvas.drawLine(m_pages.left(), y, m_pages.left() + m_pages.width(), y, report_style::kHeaderRule, 0.5);
    m_pages.advance(0.5);
    m_pages.space(6);
  } else {
    m_pages.space(below);
  }
}

void ReportBlockPainter::paintListRow(const QString& marker, bool boldMarker, double minMarkerWidth,
                                      const QString& text) {
  m_pages.space(2);
  const QFont markerFont = PdfCanvas::font(kBodySize, boldMarker);
  const double markerWidth = std::max(minMarkerWidth, m_canvas.textWidth(marker, markerFont));
  const double textX = m_pages.left() + kListIndent + markerWidth;
  const WrappedText wrapped =
      m_canvas.wrap(text, PdfCanvas::font(kBodySize, false), m_pages.left() + m_pages.width() - textX);
  m_pages.keepTogether(wrapped.lineHeight(0));
  m_canvas.drawText(m_pages.left() + kListIndent, m_pages.y(), marker, markerFont, Qt::black);
  paintLines(wrapped, textX);
  m_pages.space(2);
}

void ReportBlockPainter::paintRule() {
  m_pages.space(6);
  const double y = m_pages.y() + 0.25;
  m_canvas.drawLine(m_pages.left(), y, m_pages.left() + m_pages.width(), y, report_style::kLightRule, 0.5);
  m_pages.advance(0.5);
  m_pages.space(6);
}

void ReportBlockPainter::paintLines(const WrappedText& text, double x, int from) {
  for (int line = from; line < text.lineCount(); ++line) {
    m_pages.keepTogether(text.lineHeight(line));
    m_canvas.drawLine(text, line, x, m_pages.y(), Qt::black);
    m_pages.advance(text.lineHeight(line));
  }
}

}  // namespace orvane
