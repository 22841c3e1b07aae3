#pragma once

#include "report/pdf_canvas.h"

#include <QString>

namespace orvane {

// The cover page and the content pages with their running header and footer, and the
// cursor that content flows down. Page numbers count the cover.
class ReportPages {
 public:
  ReportPages(PdfCanvas& canvas, QString date);

  // Page 1; call first.
  void drawCover(const QString& sessionLabel);
  // The next page, with its header and footer; the cursor goes to the top of its content area.
  void startContentPage();

  int pageNumber() const { return m_pageNumber; }
  double left() const;
  double width() const;
  double top() const { return m_contentTop; }
  double y() const { return m_y; }
  // The height a content page holds.
  double capacity() const { return m_contentBottom - m_contentTop; }
  double remaining() const { return m_contentBottom - m_y; }
  bool atPageTop() const { return m_y <= m_contentTop; }

  // Vertical space; none at the top of a page, where it would only push content down.
  void space(double points);
  void advance(double points) { m_y += points; }
  // Starts a new page when `height` does not fit below the cursor and the page has content.
  void keepTogether(double height);

 private:
  void drawHeader();
  void drawFooter();

  PdfCanvas& m_canvas;
  QString m_date;
  int m_pageNumber = 0;
  double m_contentTop = 0;
  double m_contentBottom = 0;
  double m_y = 0;
};

}  // namespace orvane
