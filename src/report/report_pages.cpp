#include "report/report_pages.h"

#include "report/report_style.h"

#include <algorithm>

namespace orvane {

using namespace report_style;

namespace {
constexpr double kHeaderRuleGap = 3;  // between the header row and its rule
constexpr double kHeaderBelow = 6;
constexpr double kFooterGap = 4;    // between the footer rule and its row
constexpr double kFooterAbove = 8;  // between content and the footer rule
constexpr double kRuleWidth = 0.5;
}  // namespace

ReportPages::ReportPages(PdfCanvas& canvas, QString date) : m_canvas(canvas), m_date(std::move(date)) {}

double ReportPages::left() const {
  return kContentMargin;
}
double ReportPages::width() const {
  return m_canvas.pageWidth() - 2 * kContentMargin;
}

void ReportPages::drawCover(const QString& sessionLabel) {
  m_pageNumber = 1;
  const double left = kCoverMargin;
  const double width = m_canvas.pageWidth() - 2 * kCoverMargin;
  double y = kCoverMargin + 120;

  const QFont title = PdfCanvas::font(36, true);
  for (const QString& line : {QStringLiteral("GPU Cluster"), QStringLiteral("Performance & Validation Report")}) {
    const WrappedText text = m_canvas.wrap(line, title, width);
    for (int i = 0; i < text.lineCount(); ++i) {
      m_canvas.drawLine(text, i, left, y, Qt::black);
      y += text.lineHeight(i);
    }
  }
  y += 24;
  m_canvas.fillRect(QRectF(left, y, 80, 4), kAccent);
  y += 4 + 24;

  // The foot of the cover, stacked up from the bottom margin.
  const QFont company = PdfCanvas::font(10, false);
  const QFont prepared = PdfCanvas::font(11, false);
  const QFont confidential = PdfCanvas::font(12, true);
  double bottom = m_canvas.pageHeight() - kCoverMargin;
  bottom -= m_canvas.lineHeight(company);
  m_canvas.drawText(left, bottom, QStringLiteral("Helvo Inc."), company, kFooterText);
  bottom -= m_canvas.lineHeight(prepared);
  m_canvas.drawText(left, bottom, QStringLiteral("Prepared by Helvo"), prepared, kHeaderText);
  bottom -= 8 + m_canvas.lineHeight(confidential);
  m_canvas.drawText(left, bottom, QStringLiteral("CONFIDENTIAL"), confidential, kConfidential);
  bottom -= 12;
  m_canvas.drawLine(left, bottom, left + width, bottom, kHeaderRule, kRuleWidth);

  const QFont detail = PdfCanvas::font(14, false);
  const double detailLine = m_canvas.lineHeight(detail);
  // An absurdly long session label is cut where it would run into the date line and the foot.
  const double sessionBottom = bottom - 24 - 8 - detailLine;
  const WrappedText session = m_canvas.wrap(QStringLiteral("Session: ") + sessionLabel, detail, width);
  for (int i = 0; i < session.lineCount() && y + session.lineHeight(i) <= sessionBottom; ++i) {
    m_canvas.drawLine(session, i, left, y, kCoverDetail);
    y += session.lineHeight(i);
  }
  y += 8;
  m_canvas.drawText(left, y, QStringLiteral("Report Generated: ") + m_date, detail, kCoverDetail);
}

void ReportPages::startContentPage() {
  m_canvas.newPage();
  ++m_pageNumber;
  drawHeader();
  drawFooter();
  m_y = m_contentTop;
}

void ReportPages::drawHeader() {
  const QFont bold = PdfCanvas::font(9, true);
  const QFont regular = PdfCanvas::font(9, false);
  const double top = kContentMargin;
  m_canvas.drawText(left(), top, runningTitle(), bold, kHeaderText);
  m_canvas.drawText(left() + width() - m_canvas.textWidth(m_date, regular), top, m_date, regular, kHeaderText);
  const double rule = top + std::max(m_canvas.lineHeight(bold), m_canvas.lineHeight(regular)) + kHeaderRuleGap;
  m_canvas.drawLine(left(), rule, left() + width(), rule, kHeaderRule, kRuleWidth);
  m_contentTop = rule + kRuleWidth + kHeaderBelow;
}

void ReportPages::drawFooter() {
  const QFont font = PdfCanvas::font(8, false);
  const double rowTop = m_canvas.pageHeight() - kContentMargin - m_canvas.lineHeight(font);
  const QString page = QStringLiteral("Page ") + QString::number(m_pageNumber);
  m_canvas.drawText(left(), rowTop, runningTitle(), font, kFooterText);
  m_canvas.drawText(left() + width() - m_canvas.textWidth(page, font), rowTop, page, font, kFooterText);
  const double rule = rowTop - kFooterGap;
  m_canvas.drawLine(left(), rule, left() + width(), rule, kLightRule, kRuleWidth);
  m_contentBottom = rule - kFooterAbove;
}

void ReportPages::space(double points) {
  if (atPageTop()) return;
  m_y = std::min(m_y + points, m_contentBottom);
}

void ReportPages::keepTogether(double height) {
  if (height > remaining() && !atPageTop()) startContentPage();
}

}  // namespace orvane
