#include "gpu_readers.h"

#include "process_runner.h"
#include "text_util.h"

#include <algorithm>

namespace orvane::agent {

namespace {

constexpr auto kToolTimeout = std::chrono::seconds(30);
const std::vector<std::string> kRocmDirs{"/opt/rocm/bin"};

std::optional<bool> enabledFlag(const std::string& text) {
  const std::string t = toLower(trim(text));
  if (t == "enabled" || t == "yes" || t == "1") return true;
  if (t == "disabled" || t == "no" || t == "0") return false;
  return std::nullopt;
}

std::string textOrEmpty(const std::string& text) {
  const std::string t = trim(text);
  return t.empty() || t.front() == '[' ? std::string() : t;  // "[N/A]", "[Not Supported]"
}

// amd-smi prints a number, a text with a unit ("64 MB") or {"value": 64, "unit": "MB"},
// depending on its version.
std::optional<double> amdNumber(const Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_object()) return amdNumber(value->contains("value") ? &(*value)["value"] : nullptr);
  if (value->is_string()) {
    const std::vector<std::string> words = splitWords(value->get<std::string>());
    if (!words.empty()) return parseNumber(words[0]);
  }
  return std::nullopt;
}

const Json* path(const Json& root, std::initializer_list<const char*> keys) {
  const Json* at = &root;
  for (const char* key : keys) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

const Json* firstPath(const Json& root, std::initializer_list<std::initializer_list<const char*>> paths) {
  for (auto keys : paths)
    if (const Json* found = path(root, keys); found && !found->is_null()) return found;
  return nullptr;
}

std::string amdText(const Json* value) {
  if (!value || value->is_null()) return {};
  return value->is_string() ? textOrEmpty(value->get<std::string>()) : value->dump();
}

// A list of per-GPU objects: a top-level array, or one under "gpu_data" in some releases.
std::vector<Json> amdEntries(const std::string& text) {
  const Json parsed = Json::parse(text, nullptr, false);
  const Json* list = &parsed;
  if (parsed.is_object() && parsed.contains("gpu_data")) list = &parsed["gpu_data"];
  std::vector<Json> out;
  if (list->is_array())
    for (const Json& entry : *list)
      if (entry.is_object()) out.push_back(entry);
  return out;
}

double toMb(double value, const Json* node) {
  if (!node) return value;
  std::string unit;
  if (node->is_object() && node->contains("unit") && (*node)["unit"].is_string()) unit = (*node)["unit"];
  if (node->is_string()) {
    const auto words = splitWords(node->get<std::string>());
    if (words.size() > 1) unit = words[1];
  }
  unit = toLower(unit);
  if (unit == "gb") return value * 1024;
  if (unit == "kb") return value / 1024;
  if (unit == "b") return value / (1024 * 1024);
  return value;
}

}  // namespace

const char* const kNvidiaQueryFields =
    "index,uuid,name,driver_version,pci.bus_id,memory.total,memory.used,power.draw,temperature.gpu,"
    "utilization.gpu,persistence_mode,ecc.mode.current,ecc.errors.uncorrected.volatile.total,retired_pages.pending";

std::vector<GpuReading> parseNvidiaQuery(const std::string& csv) {
  std::vector<GpuReading> out;
  for (const std::string& line : lines(csv)) {
    std::vector<std::string> f = split(line, ',');
    if (f.size() < 14) continue;
    for (std::string& field : f) field = trim(field);
    GpuReading gpu;
    gpu.index = int(parseInteger(f[0]).value_or(static_cast<long long>(out.size())));
    gpu.uuid = textOrEmpty(f[1]);
    gpu.name = textOrEmpty(f[2]);
    gpu.driver = textOrEmpty(f[3]);
    gpu.busId = textOrEmpty(f[4]);
    gpu.memoryTotalMb = parseNumber(f[5]);
    gpu.memoryUsedMb = parseNumber(f[6]);
    gpu.powerW = parseNumber(f[7]);
    gpu.temperatureC = parseNumber(f[8]);
    gpu.utilizationPct = parseNumber(f[9]);
    gpu.persistenceMode = enabledFlag(f[10]);
    gpu.eccEnabled = enabledFlag(f[11]);
    gpu.eccUncorrected = parseNumber(f[12]);
    gpu.retiredPagesPending = enabledFlag(f[13]);
    out.push_back(std::move(gpu));
  }
  return out;
}

std::vector<GpuReading> parseAmdSmi(const std::string& staticJson, const std::string& metricJson) {
  const std::vector<Json> statics = amdEntries(staticJson);
  const std::vector<Json> metrics = amdEntries(metricJson);
  std::vector<GpuReading> out;
  for (size_t i = 0; i < std::max(statics.size(), metrics.size()); ++i) {
    const Json s = i < statics.size() ? statics[i] : Json::object();
    const Json m = i < metrics.size() ? metrics[i] : Json::object();
    GpuReading gpu;
    const Json* index = s.contains("gpu") ? &s["gpu"] : (m.contains("gpu") ? &m["gpu"] : nullptr);
    gpu.index = int(amdNumber(index).value_or(double(i)));
    gpu.name = amdText(firstPath(s, {{"asic", "market_name"}, {"board", "product_name"}}));
    gpu.uuid = amdText(firstPath(s, {{"asic", "asic_serial"}, {"board", "serial_number"}}));
    gpu.driver = amdText(firstPath(s, {{"driver", "version"}}));
    gpu.busId = amdText(firstPath(s, {{"bus", "bdf"}}));
    const Json* total = firstPath(s, {{"vram", "size"}});
    if (auto v = amdNumber(total)) gpu.memoryTotalMb = toMb(*v, total);
    const Json* totalMetric = firstPath(m, {{"mem_usage", "total_vram"}});
    if (!gpu.memoryTotalMb)
      if (auto v = amdNumber(totalMetric)) gpu.memoryTotalMb = toMb(*v, totalMetric);
    const Json* used = firstPath(m, {{"mem_usage", "used_vram"}});
    if (auto v = amdNumber(used)) gpu.memoryUsedMb = toMb(*v, used);
    gpu.powerW = amdNumber(firstPath(
        m, {{"power", "socket_power"}, {"power", "current_socket_power"}, {"power", "average_socket_power"}}));
    gpu.temperatureC = amdNumber(firstPath(m, {{"temperature", "hotspot"}, {"temperature", "edge"}}));
    gpu.utilizationPct = amdNumber(firstPath(m, {{"usage", "gfx_activity"}}));
    gpu.eccUncorrected = amdNumber(firstPath(m, {{"ecc", "total_uncorrectable_count"}}));
    out.push_back(std::move(gpu));
  }
  return out;
}

namespace {

GpuSnapshot readNvidia(const std::string& tool) {
  GpuSnapshot snapshot;
  snapshot.tool = "nvidia-smi";
  ProcessOptions options;
  options.timeout = kToolTimeout;
  options.cLocale = true;
  const ProcessResult r =
      runProcess({tool, std::string("--query-gpu=") + kNvidiaQueryFields, "--format=csv,noheader,nounits"}, options);
  snapshot.rawOutput = r.combined();
  if (!r.ok()) {
    snapshot.error = "nvidia-smi failed (exit " + std::to_string(r.exitCode) +
                     "): " + trim(r.started ? tail(r.combined(), 2000) : r.startError);
    return snapshot;
  }
  snapshot.gpus = parseNvidiaQuery(r.out);
  return snapshot;
}

GpuSnapshot readAmd(const std::string& tool) {
  GpuSnapshot snapshot;
  snapshot.tool = "amd-smi";
  ProcessOptions options;
  options.timeout = kToolTimeout;
  options.cLocale = true;
  const ProcessResult s = runProcess({tool, "static", "--json"}, options);
  const ProcessResult m = runProcess({tool, "metric", "--json"}, options);
  snapshot.rawOutput = s.combined() + m.combined();
  if (!s.ok() || !m.ok()) {
    const ProcessResult& bad = s.ok() ? m : s;
    snapshot.error = "amd-smi failed (exit " + std::to_string(bad.exitCode) +
                     "): " + trim(bad.started ? tail(bad.combined(), 2000) : bad.startError);
    return snapshot;
  }
  snapshot.gpus = parseAmdSmi(s.out, m.out);
  return snapshot;
}

}  // namespace

GpuSnapshot readGpus(const std::string& vendor) {
  const auto nvidia = findExecutable("nvidia-smi");
  const auto amd = findExecutable("amd-smi", kRocmDirs);
  if (vendor == "amd" && amd) return readAmd(*amd);
  if (nvidia) return readNvidia(*nvidia);
  if (amd) return readAmd(*amd);
  return GpuSnapshot{};
}

}  // namespace orvane::agent
