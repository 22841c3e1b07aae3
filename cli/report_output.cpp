#include "report_output.h"

#include "common/errors.h"
#include "common/json.h"
#include "console.h"
#include "report/pdf_download.h"
#include "report/report_pdf.h"

#include <QDir>
#include <QFileInfo>

namespace orvane::cli {

QCoro::Task<CampaignReport> campaignReport(OrvaneApi& api, ReportInputs inputs, QDate today) {
  std::optional<QString> markdown;
  try {
    const GenerateReportResponse response = co_await api.generateReport(inputs.sessionLabel);
    if (response.success) markdown = response.markdown;
  } catch (...) {
    writeErr(QStringLiteral("Report generation API failed: ") + currentErrorText());
  }
  const bool fromCloud = markdown.has_value();
  if (!markdown) {
    writeErr(QStringLiteral("Using local report fallback (API returned no markdown)"));
    markdown = buildLocalReportMarkdown(inputs, today);
  }
  QString full = appendAdvisorySection(*markdown, inputs.checkResults);
  if (inputs.baseline) full = appendBaselineSection(full, *inputs.baseline);
  co_return CampaignReport{std::move(full), fromCloud};
}

QCoro::Task<CampaignReport> runReport(OrvaneApi& api, ReportInputs inputs, QDate today) {
  if (!inputs.incomplete) co_return co_await campaignReport(api, std::move(inputs), today);
  co_return CampaignReport{appendAdvisorySection(buildLocalReportMarkdown(inputs, today), inputs.checkResults), false};
}

QCoro::Task<Json> writeRunReport(OrvaneApi& api, ReportInputs inputs, QString pdfPath) {
  const QDate today = QDate::currentDate();
  const CampaignReport report = co_await runReport(api, inputs, today);
  const QString markdownPath = markdownPathFor(pdfPath);
  const SavedFile markdown = saveFileAtomically(report.markdown.toUtf8(), markdownPath);
  const std::optional<QString> pdfError = writeReportPdf(report.markdown, inputs.sessionLabel, today, pdfPath);
  if (pdfError || !markdown.ok())
    co_return Json{{"success", false}, {"error", toStd(pdfError.value_or(markdown.error.value_or(QString())))}};
  Json result{{"success", true},
              {"source", report.fromCloud ? "cloud" : "local"},
              {"pdf", toStd(QFileInfo(pdfPath).absoluteFilePath())},
              {"markdown", toStd(QFileInfo(markdownPath).absoluteFilePath())}};
  if (inputs.incomplete) result["incomplete"] = true;
  co_return result;
}

std::optional<QString> unusableOutputPath(const QString& path) {
  const QFileInfo info(path);
  if (path.isEmpty()) return QStringLiteral("the output path is empty");
  if (info.isDir()) return QStringLiteral("%1 is a directory").arg(path);
  if (!info.absoluteDir().exists()) return QStringLiteral("directory %1 does not exist").arg(info.absolutePath());
  return std::nullopt;
}

QString markdownPathFor(const QString& pdfPath) {
  if (pdfPath.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) return pdfPath.chopped(4) + QStringLiteral(".md");
  return pdfPath + QStringLiteral(".md");
}

std::optional<QString> writeReportPdf(const QString& markdown, const QString& sessionLabel, QDate date,
                                      const QString& path) {
  const SavedFile saved = saveFileAtomically(renderReportPdf(markdown, sessionLabel, date), path);
  return saved.error;
}

}  // namespace orvane::cli
