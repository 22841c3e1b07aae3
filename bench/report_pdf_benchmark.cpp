// Export of a validation report with many issue rows: time to lay out the PDF and save it
// (as the download does: complete file, then rename), and its size. Rows double from one line
// to the next, so linear time doubles with them.
#include "report/pdf_download.h"
#include "report/report_pdf.h"
#include "workflow/report/report_markdown.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

QString reportWithIssues(int count) {
  orvane::ReportInputs inputs;
  inputs.sessionLabel = QStringLiteral("6f1c2a9e-3d4b-4c5e-9f10-a1b2c3d4e5f6");
  inputs.fp16Tflops = 989.4;
  inputs.tdpWatts = 700;
  for (int i = 1; i <= count; ++i) {
    const QString node = QStringLiteral("gpu-node-%1").arg(i % 64 + 1, 2, 10, QLatin1Char('0'));
    inputs.issues.append(
        {QStringLiteral("ISS-stress.gemm-") + node,
         QStringLiteral("validation"),
         QStringLiteral("stress.gemm failed on %1: throughput %2% below baseline").arg(node).arg(i % 40),
         {QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1)},
         std::nullopt});
  }
  return orvane::buildLocalReportMarkdown(inputs, QDate(2024, 3, 7));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  constexpr int kRuns = 5;
  // One warm-up export loads the fonts, which every later export reuses.
  orvane::renderReportPdf(reportWithIssues(10), QStringLiteral("warm-up"), QDate(2024, 3, 7));
  QTemporaryDir dir;
  const QString path = dir.filePath(orvane::reportFileName());
  std::printf("%8s %8s %12s %12s %12s\n", "rows", "pages", "best ms", "median ms", "bytes");
  for (int rows : {250, 500, 1000, 2000, 4000}) {
    const QString markdown = reportWithIssues(rows);
    std::vector<qint64> times;
    QByteArray pdf;
    for (int run = 0; run < kRuns; ++run) {
      QElapsedTimer timer;
      timer.start();
      pdf = orvane::renderReportPdf(markdown, QStringLiteral("bench"), QDate(2024, 3, 7));
      if (!orvane::saveFileAtomically(pdf, path).ok()) return 1;
      times.push_back(timer.elapsed());
    }
    std::sort(times.begin(), times.end());
    const int pages = int(pdf.count("/Type /Page\n") + pdf.count("/Type /Page\r") + pdf.count("/Type /Page "));
    std::printf("%8d %8d %12lld %12lld %12lld\n", rows, pages, times.front(), times[kRuns / 2], qint64(pdf.size()));
  }
  return 0;
}
