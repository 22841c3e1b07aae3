#pragma once

#include "cluster/orvane_api.h"
#include "workflow/report/report_markdown.h"

#include <QDate>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane::cli {

// The report of a finished campaign: the cloud's when it writes one, else the local layout,
// with the advisory section and the baseline section (when the inputs have one) either way.
struct CampaignReport {
  QString markdown;
  bool fromCloud = false;
};

QCoro::Task<CampaignReport> campaignReport(OrvaneApi& api, ReportInputs inputs, QDate today);

// A run marked incomplete gets the local INCOMPLETE report (the cloud would not know how it
// ended); a completed one gets campaignReport's.
QCoro::Task<CampaignReport> runReport(OrvaneApi& api, ReportInputs inputs, QDate today);

// Writes runReport as a PDF at `pdfPath` with its Markdown beside it, and returns the result
// map the run prints ("success", "source", "pdf", "markdown", or "error").
QCoro::Task<Json> writeRunReport(OrvaneApi& api, ReportInputs inputs, QString pdfPath);

// Why `path` cannot take a report file, or nothing when it can (its directory exists and it
// is not a directory itself).
std::optional<QString> unusableOutputPath(const QString& path);

// The Markdown kept beside a PDF: "report.pdf" → "report.md".
QString markdownPathFor(const QString& pdfPath);

// Renders the PDF and writes it, replacing an older file only once the new one is complete.
// Returns the error text on failure.
std::optional<QString> writeReportPdf(const QString& markdown, const QString& sessionLabel, QDate date,
                                      const QString& path);

}  // namespace orvane::cli
