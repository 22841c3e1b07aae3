#pragma once

#include "common/json.h"
#include "history/history_records.h"
#include "history/run_comparison.h"

namespace orvane::cli {

Json summaryJson(const CampaignSummary& summary);
Json comparisonJson(const RunComparison& comparison);

}  // namespace orvane::cli
