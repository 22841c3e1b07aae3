#include "check_results.h"

#include <algorithm>
#include <optional>

namespace orvane::cloud {

namespace {

const Json& emptyObject() {
  static const Json empty = Json::object();
  return empty;
}

const Json& objectAt(const Json& object, const char* key) {
  if (!object.is_object()) return emptyObject();
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : emptyObject();
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

std::optional<double> firstNumber(const Json& metrics, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (auto v = numberAt(metrics, key)) return v;
  return std::nullopt;
}

struct Mean {
  double sum = 0;
  int count = 0;
  void add(std::optional<double> v) {
    if (v) sum += *v, ++count;
  }
  double value() const { return count ? sum / count : 0.0; }
};

struct Best {
  std::optional<double> value;
  void offer(std::optional<double> v) {
    if (v && *v > 0) value = std::max(value.value_or(*v), *v);
  }
  Json toJson() const { return value ? Json(*value) : Json(nullptr); }
};

}  // namespace

bool statusPasses(const std::string& status) {
  return status == "PASSED" || status == "SKIPPED";
}

bool recordPassed(const Json& record) {
  return statusPasses(textOr(objectAt(record, "data"), "status", "PASSED"));
}

std::string recordNode(const Json& record) {
  return textOr(record, "node", "unknown node");
}

std::string errorTextOf(const Json& data) {
  for (const char* key : {"error_message", "error"}) {
    std::string text = textOr(data, key);
    if (!text.empty()) return text;
  }
  return textOr(objectAt(data, "metrics"), "detail");
}

Json summarizeRecords(const std::vector<const Json*>& records, const Json& inventory) {
  Mean throughput, tflops, network;
  Best gemm, hbm, interconnect, collectives;
  int passed = 0;
  for (const Json* record : records) {
    passed += recordPassed(*record);
    const std::string id = textOr(*record, "test_id");
    const Json& m = objectAt(objectAt(*record, "data"), "metrics");
    for (const char* key : {"throughput_tokens_per_sec", "tokens_per_second"}) throughput.add(numberAt(m, key));
    tflops.add(numberAt(m, "tflops_avg"));
    for (const char* key : {"bus_bandwidth_gbps", "bus_bandwidth_gbps_avg"}) network.add(numberAt(m, key));
    if (contains(id, "gemm")) gemm.offer(firstNumber(m, {"tflops_avg", "tflops"}));
    if (contains(id, "hbm")) hbm.offer(numberAt(m, "bandwidth_gbps"));
    if (contains(id, "nvlink") || contains(id, "p2p") || contains(id, "gpudirect") || contains(id, "rdma"))
      interconnect.offer(firstNumber(m, {"bandwidth_gbps", "bus_bandwidth_gbps_avg"}));
    if (contains(id, "allreduce") || contains(id, "nccl"))
      collectives.offer(firstNumber(m, {"bus_bw_avg_gbps", "bus_bandwidth_gbps", "bus_bandwidth_gbps_avg"}));
  }

  int gpuCount = 0;
  double memoryMb = 0;
  if (inventory.is_object())
    for (const auto& [node, entry] : inventory.items()) {
      if (!entry.is_object() || !entry.contains("gpus") || !entry["gpus"].is_array()) continue;
      for (const Json& gpu : entry["gpus"]) {
        if (!gpu.is_object()) continue;
        ++gpuCount;
        memoryMb += numberAt(gpu, "memory_mb").value_or(0);
      }
    }

  const int total = int(records.size());
  return Json{{"fp16_tflops", gemm.toJson()},
              {"hbm_bw_gbps", hbm.toJson()},
              {"interconnect_bw_gbps", interconnect.toJson()},
              {"nccl_bw_gbps", collectives.toJson()},
              {"throughput", throughput.value()},
              {"tflops", tflops.value()},
              {"networkBandwidth", network.value()},
              {"total_checks", total},
              {"passed_checks", passed},
              {"failed_checks", total - passed},
              {"gpu_count", gpuCount},
              {"memory_gb", memoryMb / 1024.0}};
}

}  // namespace orvane::cloud
