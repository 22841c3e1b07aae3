#pragma once

#include "common/json.h"
#include "history/baseline_section.h"
#include "workflow/page_data.h"
#include "workflow/report/run_end_report.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// What a validation report is written from: the page's values after a run, or what a
// headless front end collected from the same events.
struct ReportInputs {
  QString sessionLabel;
  QList<ResolutionIssue> issues;
  double fp16Tflops = 0;
  double hbmBandwidthGbps = 0;
  double memoryTotalGb = 0;
  double interconnectBwGbps = 0;
  double ncclBwGbps = 0;
  double tdpWatts = 0;
  // One map per check and node: "test_id", "node", "status", "metrics", "raw_output".
  QList<Json> checkResults;
  // Set when the run ended before its completion event: the report is INCOMPLETE.
  std::optional<IncompleteRun> incomplete;
  // The run against the baseline of its nodes (appendBaselineSection); advisory.
  std::optional<BaselineSection> baseline;
};

ReportInputs reportInputsOf(const PageData& page);

// The fixed-layout report written when the cloud gives none, and for a run that ended
// early (whose report must not come from the cloud: it would not know).
QString buildLocalReportMarkdown(const ReportInputs& inputs, QDate today);

// The markdown with the advisory section appended, or unchanged when there is nothing to
// add or the section is already there.
QString appendAdvisorySection(const QString& markdown, const QList<Json>& checkResults);
QStringList buildAdvisoryFindings(const QString& markdown, const QList<Json>& checkResults);

// VRAM in use in MB from a check's metrics, else from its raw output.
std::optional<double> extractVramUsedMb(const Json& metrics, const QString& rawOutput);
// A number as is, a text parsed as a decimal number; anything else is absent.
std::optional<double> asDouble(const Json& value);

}  // namespace orvane
