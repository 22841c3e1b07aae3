#pragma once

#include "common/json.h"
#include "history/baseline_section.h"
#include "history/history_recorder.h"

#include <optional>

namespace orvane::cli {

// Records the files of a report result map ("pdf", "markdown") once the report was written.
void recordReportFiles(HistoryRecorder& history, const Json& reportResult);

// The recorded run against the baseline of its nodes, for its report; nothing when the run is
// not recorded or recorded no nodes.
std::optional<BaselineSection> baselineSection(HistoryRecorder& history);

}  // namespace orvane::cli
