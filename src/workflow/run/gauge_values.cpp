#include "workflow/run/gauge_values.h"

#include <algorithm>

namespace orvane {

namespace {

void setIfPresent(double& field, std::optional<double> value) {
  if (value) field = *value;
}

}  // namespace

std::optional<double> numberMember(const Json& data, std::initializer_list<const char*> keys) {
  if (!data.is_object()) return std::nullopt;
  for (const char* key : keys) {
    const auto it = data.find(key);
    if (it != data.end() && it->is_number()) return it->get<double>();
  }
  return std::nullopt;
}

void applySummaryGauges(const Json& data, PageData& page, double PageData::*memory) {
  setIfPresent(page.fp16Tflops, numberMember(data, {"fp16_tflops", "tflops"}));
  setIfPresent(page.hbmBandwidthGbps, numberMember(data, {"hbm_bw_gbps"}));
  setIfPresent(page.*memory, numberMember(data, {"memory_gb"}));
  setIfPresent(page.interconnectBwGbps, numberMember(data, {"interconnect_bw_gbps"}));
  setIfPresent(page.ncclBwGbps, numberMember(data, {"nccl_bw_gbps", "networkBandwidth"}));
  setIfPresent(page.tdpWatts, numberMember(data, {"tdp_watts"}));
}

void applyEventGauges(const Json& data, bool gpuMetrics, PageData& page) {
  if (auto progress = numberMember(data, {"progress"})) page.overallProgress = std::clamp(*progress, 0.0, 1.0);
  applySummaryGauges(data, page, gpuMetrics ? &PageData::memoryUsedGb : &PageData::memoryTotalGb);
  setIfPresent(page.gpuTemperatureC, numberMember(data, {"temperature_c"}));
  setIfPresent(page.gpuUtilizationPct, numberMember(data, {"gpu_utilization_pct"}));
}

}  // namespace orvane
