#pragma once

#include "skill.h"

#include <optional>
#include <string>
#include <vector>

namespace orvane::agent {

struct GpuReading {
  int index = 0;
  std::string name, uuid, driver, busId;
  std::optional<double> memoryTotalMb, memoryUsedMb, powerW, temperatureC, utilizationPct;
  std::optional<bool> persistenceMode;  // NVIDIA only
  std::optional<bool> eccEnabled;
  std::optional<double> eccUncorrected;     // volatile (since driver load) uncorrectable errors
  std::optional<bool> retiredPagesPending;  // NVIDIA page retirement (pre-Ampere)
};

// One reading of the node's GPUs through the vendor tool.
struct GpuSnapshot {
  std::string tool;  // "nvidia-smi", "amd-smi", or "" when neither is installed
  std::vector<GpuReading> gpus;
  std::optional<std::string> error;  // the tool exists but could not be read
  std::string rawOutput;

  bool toolFound() const { return !tool.empty(); }
};

// Runs nvidia-smi or amd-smi (the one of `vendor` first) and parses what it prints.
GpuSnapshot readGpus(const std::string& vendor);

// Parsers of the tools' machine-readable forms, one GPU per line / array entry.
std::vector<GpuReading> parseNvidiaQuery(const std::string& csv);
std::vector<GpuReading> parseAmdSmi(const std::string& staticJson, const std::string& metricJson);

extern const char* const kNvidiaQueryFields;

}  // namespace orvane::agent
