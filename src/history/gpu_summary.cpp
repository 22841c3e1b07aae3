#include "history/gpu_summary.h"

#include <algorithm>

namespace orvane {

Json gpuInventorySummary(const Json& entry) {
  if (!entry.is_object()) return Json();
  if (entry.contains("error") && !entry.contains("gpus")) return Json{{"error", entry["error"]}};
  int count = 0;
  double memoryMb = 0;
  Json models = Json::array();
  Json drivers = Json::array();
  const auto addDistinct = [](Json& list, const Json& value) {
    if (value.is_string() && std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
  };
  if (entry.contains("gpus") && entry["gpus"].is_array()) {
    for (const Json& gpu : entry["gpus"]) {
      if (!gpu.is_object()) continue;
      ++count;
      if (gpu.contains("memory_mb") && gpu["memory_mb"].is_number()) memoryMb += gpu["memory_mb"].get<double>();
      addDistinct(models, gpu.value("name", Json()));
      addDistinct(drivers, gpu.value("driver", Json()));
    }
  }
  return Json{{"gpu_count", count}, {"models", models}, {"memory_gb", memoryMb / 1024.0}, {"drivers", drivers}};
}

}  // namespace orvane
