#pragma once

#include "common/json.h"
#include "workflow/page_data.h"

#include <initializer_list>
#include <optional>

namespace orvane {

// The first of `keys` under which `data` holds a number.
std::optional<double> numberMember(const Json& data, std::initializer_list<const char*> keys);

// The six summary gauges (FP16, HBM, memory, interconnect, NCCL, TDP) from event or
// completion data; each keeps its value when the data has no number for it. "memory_gb"
// goes to `memory` (capacity, or memory in use for live GPU metrics).
void applySummaryGauges(const Json& data, PageData& page, double PageData::*memory = &PageData::memoryTotalGb);

// Every gauge an event of a run carries, progress clamped to [0, 1].
void applyEventGauges(const Json& data, bool gpuMetrics, PageData& page);

}  // namespace orvane
