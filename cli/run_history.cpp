#include "run_history.h"

namespace orvane::cli {

void recordReportFiles(HistoryRecorder& history, const Json& reportResult) {
  if (reportResult.value("success", false) != true) return;
  for (const char* kind : {"pdf", "markdown"})
    if (const auto path = textMember(reportResult, kind)) history.addReport(*path, QString::fromLatin1(kind));
}

}  // namespace orvane::cli
