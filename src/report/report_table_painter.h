#pragma once

#include "report/pdf_canvas.h"
#include "report/report_blocks.h"
#include "report/report_pages.h"

#include <optional>
#include <vector>

namespace orvane {

// Draws one table: equal flexible columns, borders around every cell, a bold header row
// when the table has one. A table runs on over as many pages as it needs; the header row is
// repeated at the top of each continuation page, and a row too tall for any page is split
// between its lines.
class ReportTablePainter {
 public:
  ReportTablePainter(PdfCanvas& canvas, ReportPages& pages, const ReportBlock& table);
  void paint();

 private:
  struct Row {
    std::vector<WrappedText> cells;
    double height = 0;  // with padding
  };

  Row layoutRow(int index) const;
  void paintRow(const Row& row, bool isHeader);
  void paintSlice(const Row& row, const std::vector<int>& from, const std::vector<int>& to, double height);
  void continueOnNewPage();

  PdfCanvas& m_canvas;
  ReportPages& m_pages;
  const ReportBlock& m_table;
  double m_columnWidth;
  std::optional<Row> m_header;
  bool m_freshPage = false;  // the table has just moved to a new page
};

}  // namespace orvane
