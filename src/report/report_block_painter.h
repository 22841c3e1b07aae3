#pragma once

#include "report/pdf_canvas.h"
#include "report/report_blocks.h"
#include "report/report_pages.h"

namespace orvane {

// Draws the report's blocks one after another down the content pages.
class ReportBlockPainter {
 public:
  ReportBlockPainter(PdfCanvas& canvas, ReportPages& pages) : m_canvas(canvas), m_pages(pages) {}
  void paint(const ReportBlock& block);

 private:
  void paintHeading(const QString& text, double size, double above, double below, bool underline);
  void paintListRow(const QString& marker, bool boldMarker, double minMarkerWidth, const QString& text);
  void paintRule();
  // Lines of `text` at `x`, breaking to a new page between lines where needed.
  void paintLines(const WrappedText& text, double x, int from = 0);

  PdfCanvas& m_canvas;
  ReportPages& m_pages;
};

}  // namespace orvane
