#pragma once

#include "report/rich_text.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <vector>

class QPdfWriter;

namespace orvane {

// Text laid out in lines of a given width; lines are drawn one at a time so that a block
// can break between pages.
class WrappedText {
 public:
  int lineCount() const { return int(m_lineHeights.size()); }
  double lineHeight(int line) const { return m_lineHeights[size_t(line)]; }
  double height() const;
  // The height of lines [from, to).
  double height(int from, int to) const;

 private:
  friend class PdfCanvas;
  std::unique_ptr<QTextLayout> m_layout;
  std::vector<double> m_lineHeights;  // points
};

// A QPainter on a QPdfWriter that speaks PDF points: every coordinate and size is in points,
// converted to the writer's resolution here.
class PdfCanvas {
 public:
  explicit PdfCanvas(QPdfWriter& writer);
  ~PdfCanvas();

  double pageWidth() const { return m_pageWidth; }
  double pageHeight() const { return m_pageHeight; }

  static QFont font(double points, bool bold);
  double textWidth(const QString& text, const QFont& font) const;
  double ascent(const QFont& font) const;
  // Ascent plus descent: the height of one line of text.
  double lineHeight(const QFont& font) const;

  // One line of text whose top edge is at `top`.
  void drawText(double x, double top, const QString& text, const QFont& font, const QColor& color);
  void drawLine(double x1, double y1, double x2, double y2, const QColor& color, double width);
  void fillRect(const QRectF& rect, const QColor& color);
  void strokeRect(const QRectF& rect, const QColor& color, double width);

  WrappedText wrap(const QList<TextSpan>& spans, const QFont& font, double width) const;
  WrappedText wrap(const QString& text, const QFont& font, double width) const {
    return wrap(QList<TextSpan>{TextSpan{text, font.bold()}}, font, width);
  }
  // Line `line` of `text` with its top edge at `top`.
  void drawLine(const WrappedText& text, int line, double x, double top, const QColor& color);

  void newPage();

 private:
  double toDevice(double points) const { return points * m_scale; }

  QPdfWriter& m_writer;
  QPainter m_painter;
  double m_scale;  // device units per point
  double m_pageWidth;
  double m_pageHeight;
};

}  // namespace orvane
