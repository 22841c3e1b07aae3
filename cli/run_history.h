#pragma once

#include "common/json.h"
#include "history/history_recorder.h"

namespace orvane::cli {

// Records the files of a report result map ("pdf", "markdown") once the report was written.
void recordReportFiles(HistoryRecorder& history, const Json& reportResult);

}  // namespace orvane::cli
