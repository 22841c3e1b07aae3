#include "run_history.h"

namespace orvane::cli {

void recordReportFiles(HistoryRecorder& history, const Json& reportResult) {
  if (reportResult.value("success", false) != true) return;
  for (const char* kind : {"pdf", "markdown"})
    if (const auto path = textMember(reportResult, kind)) history.addReport(*path, QString::fromLatin1(kind));
}

std::optional<BaselineSection> baselineSection(HistoryRecorder& history) {
  // What is pending is the run's latest results: written first, then read back.
  if (!history.flush() || !history.database()) return std::nullopt;
  return baselineSectionFor(history.database()->db(), history.campaignId());
}

}  // namespace orvane::cli
