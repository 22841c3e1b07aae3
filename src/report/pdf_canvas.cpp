#include "report/pdf_canvas.h"

#include <QFontMetricsF>
#include <QPdfWriter>
#include <QTextOption>

#include <numeric>

namespace orvane {

double WrappedText::height() const {
  return height(0, lineCount());
}

double WrappedText::height(int from, int to) const {
  return std::accumulate(m_lineHeights.begin() + from, m_lineHeights.begin() + to, 0.0);
}

PdfCanvas::PdfCanvas(QPdfWriter& writer) : m_writer(writer), m_painter(&writer), m_scale(writer.resolution() / 72.0) {
  const QRectF page = writer.pageLayout().fullRectPoints();
  m_pageWidth = page.width();
  m_pageHeight = page.height();
  m_painter.setRenderHint(QPainter::Antialiasing);
}

PdfCanvas::~PdfCanvas() {
  m_painter.end();
}

QFont PdfCanvas::font(double points, bool bold) {
  QFont f;
  // Inter is the interface's face; DejaVu Sans ships with every Debian desktop.
  f.setFamilies({QStringLiteral("Inter"), QStringLiteral("DejaVu Sans")});
  f.setPointSizeF(points);
  f.setWeight(bold ? QFont::Bold : QFont::Normal);
  f.setHintingPreference(QFont::PreferNoHinting);
  // Shaping swaps in contextual glyphs (Inter's "-" and ":" between digits, ligatures) that
  // have no Unicode mapping in the PDF: the text would look right but not copy or search.
  f.setKerning(false);
  f.setStyleStrategy(QFont::PreferNoShaping);
  return f;
}

double PdfCanvas::textWidth(const QString& text, const QFont& font) const {
  return QFontMetricsF(font, &m_writer).horizontalAdvance(text) / m_scale;
}

double PdfCanvas::ascent(const QFont& font) const {
  return QFontMetricsF(font, &m_writer).ascent() / m_scale;
}

double PdfCanvas::lineHeight(const QFont& font) const {
  const QFontMetricsF metrics(font, &m_writer);
  return (metrics.ascent() + metrics.descent()) / m_scale;
}

void PdfCanvas::drawText(double x, double top, const QString& text, const QFont& font, const QColor& color) {
  m_painter.setFont(font);
  m_painter.setPen(color);
  m_painter.drawText(QPointF(toDevice(x), toDevice(top + ascent(font))), text);
}

void PdfCanvas::drawLine(double x1, double y1, double x2, double y2, const QColor& color, double width) {
  m_painter.setPen(QPen(color, toDevice(width), Qt::SolidLine, Qt::FlatCap));
  m_painter.drawLine(QPointF(toDevice(x1), toDevice(y1)), QPointF(toDevice(x2), toDevice(y2)));
}

void PdfCanvas::fillRect(const QRectF& rect, const QColor& color) {
  m_painter.fillRect(QRectF(toDevice(rect.x()), toDevice(rect.y()), toDevice(rect.width()), toDevice(rect.height())),
                     color);
}

void PdfCanvas::strokeRect(const QRectF& rect, const QColor& color, double width) {
  m_painter.setPen(QPen(color, toDevice(width), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  m_painter.setBrush(Qt::NoBrush);
  m_painter.drawRect(QRectF(toDevice(rect.x()), toDevice(rect.y()), toDevice(rect.width()), toDevice(rect.height())));
}

WrappedText PdfCanvas::wrap(const QList<TextSpan>& spans, const QFont& font, double width) const {
  QString text;
  QList<QTextLayout::FormatRange> formats;
  for (const TextSpan& span : spans) {
    QTextLayout::FormatRange range;
    range.start = int(text.size());
    range.length = int(span.text.size());
    range.format.setFontWeight(span.bold ? QFont::Bold : QFont::Normal);
    formats.append(range);
    text += span.text;
  }
  WrappedText wrapped;
  wrapped.m_layout = std::make_unique<QTextLayout>(text, font, &m_writer);
  wrapped.m_layout->setFormats(formats);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setUseDesignMetrics(true);
  wrapped.m_layout->setTextOption(option);
  wrapped.m_layout->setCacheEnabled(true);
  wrapped.m_layout->beginLayout();
  double y = 0;
  for (;;) {
    QTextLine line = wrapped.m_layout->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(toDevice(width));
    line.setPosition(QPointF(0, y));
    y += line.height();
    wrapped.m_lineHeights.push_back(line.height() / m_scale);
  }
  wrapped.m_layout->endLayout();
  return wrapped;
}

void PdfCanvas::drawLine(const WrappedText& text, int line, double x, double top, const QColor& color) {
  const QTextLine textLine = text.m_layout->lineAt(line);
  m_painter.setPen(color);
  textLine.draw(&m_painter, QPointF(toDevice(x), toDevice(top) - textLine.y()));
}

void PdfCanvas::newPage() {
  m_writer.newPage();
}

}  // namespace orvane
