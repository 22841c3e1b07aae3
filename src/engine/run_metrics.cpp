#include "engine/run_metrics.h"

#include "common/errors.h"
#include "engine/check_record.h"

#include <algorithm>

namespace orvane {

namespace {

// A metric when present; present values must be numbers.
std::optional<double> metric(const Json& metrics, const char* key, const Json& record) {
  auto it = metrics.find(key);
  if (it == metrics.end() || it->is_null()) return std::nullopt;
  if (!it->is_number())
    throw FormatError(QStringLiteral("Metric \"%1\" of %2 on %3 is not a number: %4")
                          .arg(QLatin1String(key), recordTestId(record), recordNode(record), toQ(it->dump())));
  return it->get<double>();
}

std::optional<double> firstMetric(const Json& metrics, std::initializer_list<const char*> keys, const Json& record) {
  for (const char* key : keys)
    if (auto v = metric(metrics, key, record)) return v;
  return std::nullopt;
}

void keepMax(std::optional<double>& best, std::optional<double> v) {
  if (v && *v > 0) best = best ? std::max(*best, *v) : *v;
}

bool containsAny(const QString& text, std::initializer_list<const char*> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](const char* p) { return text.contains(QLatin1String(p)); });
}

std::optional<double> number(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A member as JSON, null when absent.
Json memberOrNull(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? Json() : *it;
}

}  // namespace

void RunMetrics::add(const Json& record) {
  const QString id = recordTestId(record);
  const Json metrics = checkMetrics(recordData(record));

  for (const char* key : {"bus_bandwidth_gbps", "bus_bandwidth_gbps_avg"})
    if (auto v = metric(metrics, key, record)) m_network.add(*v);
  if (auto v = metric(metrics, "tflops_avg", record)) m_tflops.add(*v);
  for (const char* key : {"throughput_tokens_per_sec", "tokens_per_second"})
    if (auto v = metric(metrics, key, record)) m_throughput.add(*v);

  if (id.contains(QLatin1String("gemm"))) keepMax(m_gemm, firstMetric(metrics, {"tflops_avg", "tflops"}, record));
  if (id.contains(QLatin1String("hbm"))) keepMax(m_hbm, metric(metrics, "bandwidth_gbps", record));
  if (containsAny(id, {"nvlink", "p2p", "gpudirect", "rdma"}))
    keepMax(m_interconnect, firstMetric(metrics, {"bandwidth_gbps", "bus_bandwidth_gbps_avg"}, record));
  if (containsAny(id, {"allreduce", "nccl"}))
    keepMax(m_collectives,
            firstMetric(metrics, {"bus_bw_avg_gbps", "bus_bandwidth_gbps", "bus_bandwidth_gbps_avg"}, record));
}

Json RunMetrics::toJson() const {
  Json out{{"throughput", m_throughput.value()}, {"tflops", m_tflops.value()}, {"networkBandwidth", m_network.value()}};
  if (m_gemm) out["fp16_tflops"] = *m_gemm;
  if (m_hbm) out["hbm_bw_gbps"] = *m_hbm;
  if (m_interconnect) out["interconnect_bw_gbps"] = *m_interconnect;
  if (m_collectives) out["nccl_bw_gbps"] = *m_collectives;
  return out;
}

Json aggregateMetrics(const std::vector<Json>& records) {
  RunMetrics metrics;
  for (const Json& record : records) metrics.add(record);
  return metrics.toJson();
}

Json aggregateInventoryGpuMetrics(const Json& inventory) {
  double memory = 0, power = 0, temperature = 0, utilization = 0;
  int temperatureCount = 0, utilizationCount = 0, gpuCount = 0;
  if (inventory.is_object()) {
    for (const auto& [node, entry] : inventory.items()) {
      if (!entry.is_object() || !entry.contains("gpus") || !entry["gpus"].is_array()) continue;
      for (const Json& gpu : entry["gpus"]) {
        if (!gpu.is_object()) continue;
        if (auto v = number(gpu, "memory_mb")) memory += *v;
        if (auto v = number(gpu, "power_w")) power += *v;
        if (auto v = number(gpu, "temperature_c")) temperature += *v, ++temperatureCount;
        if (auto v = number(gpu, "utilization_pct")) utilization += *v, ++utilizationCount;
        ++gpuCount;
      }
    }
  }
  return Json{{"memory_gb", memory / 1024.0},
              {"tdp_watts", power},
              {"temperature_c", temperatureCount ? temperature / temperatureCount : 0.0},
              {"gpu_utilization_pct", utilizationCount ? utilization / utilizationCount : 0.0},
              {"gpu_count", gpuCount}};
}

Json summarizeGpuReadings(const std::vector<Json>& replies) {
  double power = 0, temperature = 0, utilization = 0, vram = 0;
  int gpus = 0;
  for (const Json& reply : replies) {
    if (!reply.is_object() || !reply.contains("gpus") || !reply["gpus"].is_array()) continue;
    for (const Json& gpu : reply["gpus"]) {
      if (!gpu.is_object()) continue;
      if (auto v = number(gpu, "power_w")) power += *v;
      if (auto v = number(gpu, "temperature_c")) temperature += *v;
      if (auto v = number(gpu, "utilization_pct")) utilization += *v;
      if (auto v = number(gpu, "vram_used_mb")) vram += *v;
      ++gpus;
    }
  }
  if (gpus == 0) return Json::object();
  return Json{{"tdp_watts", power},
              {"temperature_c", temperature / gpus},
              {"gpu_utilization_pct", utilization / gpus},
              {"vram_used_mb", vram},
              {"memory_gb", vram / 1024.0}};
}

Json extractIssues(const std::vector<Json>& records) {
  Json issues = Json::array();
  for (const Json& record : records) {
    const Json& data = recordData(record);
    const QString status = checkStatus(data);
    if (status != QLatin1String("FAILED") && status != QLatin1String("ERROR")) continue;

    Json error = memberOrNull(data, "error_message");
    if (error.is_null()) error = memberOrNull(data, "error");
    if (error.is_null() || error == "") error = memberOrNull(checkMetrics(data), "detail");
    if (error.is_null()) {
      const QString test = recordTestId(record);
      const QString node = recordNode(record);
      error = QStringLiteral("%1 failed on %2 (status: %3)")
                  .arg(test.isEmpty() ? QStringLiteral("Unknown test") : test,
                       node.isEmpty() ? QStringLiteral("unknown node") : node, status);
    }
    issues.push_back(Json{{"node", memberOrNull(record, "node")},
                          {"test_id", memberOrNull(record, "test_id")},
                          {"error", std::move(error)}});
  }
  return issues;
}

Json toLogs(const QString& stepId, const std::vector<Json>& records) {
  Json logs = Json::array();
  for (const Json& record : records) {
    const Json& data = recordData(record);
    Json errorMessage = memberOrNull(data, "error_message");
    if (errorMessage.is_null()) errorMessage = memberOrNull(data, "error");
    logs.push_back(Json{{"step", stepId},
                        {"node_id", memberOrNull(record, "node")},
                        {"test_id", memberOrNull(record, "test_id")},
                        {"status", checkStatus(data)},
                        {"raw_output", memberOrNull(data, "stdout")},
                        {"metrics", checkMetrics(data)},
                        {"error_message", std::move(errorMessage)},
                        {"duration_seconds", memberOrNull(data, "duration_seconds")}});
  }
  return logs;
}

}  // namespace orvane
