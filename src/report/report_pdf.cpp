#include "report/report_pdf.h"

#include "report/pdf_canvas.h"
#include "report/report_block_painter.h"
#include "report/report_blocks.h"
#include "report/report_pages.h"
#include "report/report_style.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>

namespace orvane {

QByteArray renderReportPdf(const QString& markdown, const QString& sessionLabel, QDate date) {
  const QList<ReportBlock> blocks = parseReportBlocks(markdown);
  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setTitle(report_style::runningTitle());
    writer.setCreator(QStringLiteral("Helvo"));

    PdfCanvas canvas(writer);
    ReportPages pages(canvas, date.toString(Qt::ISODate));
    pages.drawCover(sessionLabel);
    pages.startContentPage();
    ReportBlockPainter painter(canvas, pages);
    for (const ReportBlock& block : blocks) painter.paint(block);
  }
  return bytes;
}

}  // namespace orvane
