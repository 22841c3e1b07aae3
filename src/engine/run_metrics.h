#pragma once

#include "common/json.h"

#include <QString>

#include <optional>
#include <vector>

namespace orvane {

// Run metrics kept incrementally: adding a record costs O(1), and toJson() equals
// aggregateMetrics() over every record added so far.
class RunMetrics {
 public:
  // Raises FormatError when a metric it reads is present but not a number.
  void add(const Json& record);
  Json toJson() const;

 private:
  struct Mean {
    double sum = 0;
    int count = 0;
    void add(double v) { sum += v, ++count; }
    double value() const { return count ? sum / count : 0.0; }
  };
  Mean m_throughput, m_tflops, m_network;
  std::optional<double> m_gemm, m_hbm, m_interconnect, m_collectives;
};

// The run metrics of a list of check records.
Json aggregateMetrics(const std::vector<Json>& records);

// GPU summary of an inventory map (node id → the agent's inventory).
Json aggregateInventoryGpuMetrics(const Json& inventory);

// Summary of live "gpu-metrics" replies, empty when no GPU reported.
Json summarizeGpuReadings(const std::vector<Json>& replies);

// One issue per record whose status is "FAILED" or "ERROR".
Json extractIssues(const std::vector<Json>& records);

// The cloud log entries of one step.
Json toLogs(const QString& stepId, const std::vector<Json>& records);

}  // namespace orvane
