// Host checks of the GPUs: driver, count, state, memory errors, error events, links.
#include "health_check.h"
#include "process_runner.h"
#include "text_util.h"

#include <cerrno>
#include <map>
#include <set>

#include <fcntl.h>
#include <unistd.h>

namespace orvane::agent::checks {

namespace {

constexpr double kMaxTemperatureC = 85;
constexpr double kBusyUtilizationPct = 50;
constexpr double kBusyMemoryShare = 0.10;
// XIDs that mean a broken or unusable GPU rather than an application fault.
const std::set<int> kCriticalXids{48, 61, 62, 64, 74, 79, 92, 94, 95, 119, 120, 140};

const char* kNoGpu = "no GPU on this node (no NVIDIA or AMD GPU on the PCI bus and no nvidia-smi or amd-smi)";

std::string gpuLabel(const GpuReading& g) {
  return "GPU " + std::to_string(g.index) + (g.busId.empty() ? "" : " (" + g.busId + ")");
}

// The readings, or nothing with the check skipped when they cannot be had (health.1.2
// and health.1.3 report why).
const GpuSnapshot* readings(CheckContext& context, CheckOutcome& out) {
  if (!context.hasGpus()) {
    out = CheckOutcome::skipped(kNoGpu);
    return nullptr;
  }
  const GpuSnapshot& snapshot = context.gpus();
  if (!snapshot.toolFound() || snapshot.error || snapshot.gpus.empty()) {
    out = CheckOutcome::skipped("GPU readings unavailable (" +
                                (snapshot.error ? *snapshot.error : std::string("no nvidia-smi or amd-smi")) +
                                "); see health.1.2 and health.1.3");
    return nullptr;
  }
  return &snapshot;
}

std::optional<bool> yesNo(const std::string& text) {
  const std::string t = toLower(trim(text));
  if (t == "yes" || t == "1" || t == "true") return true;
  if (t == "no" || t == "0" || t == "false") return false;
  return std::nullopt;
}

ProcessResult nvidiaSmi(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"nvidia-smi"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.timeout = std::chrono::seconds(30);
  options.cLocale = true;
  return runProcess(argv, options);
}

// Kernel log records; nothing when the agent may not read them (dmesg_restrict).
std::optional<std::vector<std::string>> kernelLog() {
  const int fd = ::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    std::vector<std::string> records;
    char buffer[8192];
    while (records.size() < 200000) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        std::string record(buffer, size_t(n));
        const size_t semicolon = record.find(';');
        records.push_back(trim(semicolon == std::string::npos ? record : record.substr(semicolon + 1)));
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EPIPE)) continue;  // EPIPE: records overwritten meanwhile
      break;
    }
    ::close(fd);
    return records;
  }
  ProcessOptions options;
  options.timeout = std::chrono::seconds(30);
  options.cLocale = true;
  const ProcessResult r = runProcess({"dmesg"}, options);
  if (!r.ok()) return std::nullopt;
  return lines(r.out);
}

std::optional<int> xidCode(const std::string& line) {
  const size_t at = line.find("NVRM: Xid");
  if (at == std::string::npos) return std::nullopt;
  const size_t close = line.find("): ", at);
  if (close == std::string::npos) return std::nullopt;
  const std::string rest = line.substr(close + 3);
  const size_t comma = rest.find_first_of(", ");
  const auto code = parseInteger(rest.substr(0, comma));
  return code ? std::optional<int>(int(*code)) : std::nullopt;
}

bool amdGpuErrorLine(const std::string& line) {
  if (!contains(line, "amdgpu")) return false;
  const std::string l = toLower(line);
  return contains(l, "gpu reset begin") || (contains(l, "ring ") && contains(l, "timeout")) ||
         contains(l, "uncorrectable") || contains(l, "fatal error");
}

}  // namespace

CheckOutcome gpuDriver(CheckContext& context) {
  CheckOutcome out;
  if (!context.hasGpus()) return CheckOutcome::skipped(kNoGpu);
  const GpuSnapshot& snapshot = context.gpus();
  const std::string module = context.gpuVendor() == "amd" ? "amdgpu" : "nvidia";
  const bool loaded = isDirectory("/sys/module/" + module);
  out.note("kernel module " + module + (loaded ? " loaded" : " not loaded"));
  if (!snapshot.toolFound()) {
    out.fail(std::to_string(context.pciGpus().size()) +
             " GPU(s) on the PCI bus but neither nvidia-smi nor amd-smi is installed");
    return out;
  }
  if (snapshot.error) {
    out.fail(*snapshot.error);
    return out;
  }
  std::set<std::string> versions;
  for (const GpuReading& g : snapshot.gpus)
    if (!g.driver.empty()) versions.insert(g.driver);
  if (versions.empty() && module == "amdgpu") {
    if (auto v = readTrimmed("/sys/module/amdgpu/version"); v && !v->empty()) versions.insert(*v);
  }
  out.metrics["gpu_count"] = snapshot.gpus.size();
  out.metrics["driver_versions"] = versions.size();
  for (const std::string& v : versions) out.note("driver " + v);
  if (snapshot.gpus.empty()) out.fail(snapshot.tool + " lists no GPU");
  if (versions.size() > 1)
    out.fail("GPUs report different driver versions: " + join({versions.begin(), versions.end()}, ", "));
  if (versions.empty() && !snapshot.gpus.empty()) out.warn(snapshot.tool + " reports no driver version");
  return out;
}

CheckOutcome gpuCount(CheckContext& context) {
  CheckOutcome out;
  if (!context.hasGpus()) return CheckOutcome::skipped(kNoGpu);
  const size_t onBus = context.pciGpus().size();
  const GpuSnapshot& snapshot = context.gpus();
  const size_t visible = snapshot.gpus.size();
  out.metrics["gpu_count"] = visible;
  out.metrics["pci_gpu_count"] = onBus;
  out.note(std::to_string(visible) + " GPU(s) visible to " + (snapshot.toolFound() ? snapshot.tool : "no tool") + ", " +
           std::to_string(onBus) + " on the PCI bus");
  if (!snapshot.toolFound() || snapshot.error) {
    out.fail("the GPUs on the PCI bus cannot be counted by the driver: " +
             (snapshot.error ? *snapshot.error : std::string("no nvidia-smi or amd-smi")));
  } else if (visible < onBus) {
    out.fail("only " + std::to_string(visible) + " of " + std::to_string(onBus) +
             " GPUs on the PCI bus are visible to " + snapshot.tool +
             " (fallen off the bus or not bound to the driver)");
  } else if (visible == 0) {
    out.fail(snapshot.tool + " lists no GPU");
  }
  return out;
}

CheckOutcome gpuTemperature(CheckContext& context) {
  CheckOutcome out;
  const GpuSnapshot* s = readings(context, out);
  if (!s) return out;
  double hottest = 0;
  int read = 0;
  for (const GpuReading& g : s->gpus) {
    if (!g.temperatureC) {
      out.warn(gpuLabel(g) + " reports no temperature");
      continue;
    }
    ++read;
    hottest = std::max(hottest, *g.temperatureC);
    out.note(gpuLabel(g) + " " + std::to_string(int(*g.temperatureC)) + " C" +
             (g.powerW ? ", " + std::to_string(int(*g.powerW)) + " W" : ""));
    if (*g.temperatureC >= kMaxTemperatureC)
      out.fail(gpuLabel(g) + " is at " + std::to_string(int(*g.temperatureC)) + " C (limit " +
               std::to_string(int(kMaxTemperatureC)) + " C)");
  }
  if (read) out.metrics["max_temperature_c"] = hottest;
  return out;
}

CheckOutcome gpuEcc(CheckContext& context) {
  CheckOutcome out;
  const GpuSnapshot* s = readings(context, out);
  if (!s) return out;
  double uncorrected = 0;
  int reported = 0;
  for (const GpuReading& g : s->gpus) {
    if (g.eccEnabled == false) out.warn(gpuLabel(g) + " has ECC disabled");
    if (!g.eccUncorrected) continue;
    ++reported;
    uncorrected += *g.eccUncorrected;
    if (*g.eccUncorrected > 0)
      out.fail(gpuLabel(g) + " has " + std::to_string(long(*g.eccUncorrected)) + " uncorrectable ECC error(s)");
  }
  if (!reported && out.warnings.empty())
    return CheckOutcome::skipped(s->tool + " reports no ECC counters for these GPUs");
  out.metrics["ecc_uncorrected_total"] = uncorrected;
  out.note(std::to_string(reported) + " GPU(s) report ECC counters, " + std::to_string(long(uncorrected)) +
           " uncorrectable error(s)");
  return out;
}

CheckOutcome gpuRetiredPages(CheckContext& context) {
  CheckOutcome out;
  const GpuSnapshot* s = readings(context, out);
  if (!s) return out;
  if (s->tool != "nvidia-smi") return CheckOutcome::skipped("page retirement is read from nvidia-smi only");
  int reported = 0, pending = 0, failures = 0;
  for (const GpuReading& g : s->gpus) {
    if (!g.retiredPagesPending) continue;
    ++reported;
    if (*g.retiredPagesPending) {
      ++pending;
      out.fail(gpuLabel(g) + " has retired pages pending a GPU reset");
    }
  }
  // Ampere and later remap rows instead of retiring pages.
  const ProcessResult remap = nvidiaSmi({"--query-remapped-rows=gpu_bus_id,remapped_rows.pending,remapped_rows.failure",
                                         "--format=csv,noheader,nounits"});
  if (remap.ok()) {
    for (const std::string& line : lines(remap.out)) {
      const std::vector<std::string> f = split(line, ',');
      if (f.size() < 3) continue;
      const auto rowPending = yesNo(f[1]);
      const auto rowFailure = yesNo(f[2]);
      if (!rowPending && !rowFailure) continue;
      ++reported;
      if (rowPending.value_or(false)) {
        ++pending;
        out.fail("GPU " + trim(f[0]) + " has a row remapping pending a GPU reset");
      }
      if (rowFailure.value_or(false)) {
        ++failures;
        out.fail("GPU " + trim(f[0]) + " had a row remapping failure (replace the GPU)");
      }
    }
  } else {
    out.note("row remapping not reported: " + trim(tail(remap.started ? remap.combined() : remap.startError, 300)));
  }
  if (!reported) return CheckOutcome::skipped("nvidia-smi reports neither retired pages nor row remapping");
  out.metrics["pending_retirements"] = pending;
  out.metrics["remap_failures"] = failures;
  return out;
}

CheckOutcome gpuXidEvents(CheckContext& context) {
  CheckOutcome out;
  if (!context.hasGpus()) return CheckOutcome::skipped(kNoGpu);
  const auto log = kernelLog();
  if (!log) return CheckOutcome::skipped("the kernel log is not readable by the agent (dmesg_restrict)");
  std::map<int, int> xids;
  int amdEvents = 0;
  for (const std::string& line : *log) {
    if (auto code = xidCode(line)) {
      if (++xids[*code] == 1) out.note(line);
    } else if (amdGpuErrorLine(line)) {
      if (++amdEvents <= 5) out.note(line);
    }
  }
  int total = amdEvents, critical = amdEvents;
  for (const auto& [code, count] : xids) {
    total += count;
    if (kCriticalXids.count(code)) {
      critical += count;
      out.fail("XID " + std::to_string(code) + " reported " + std::to_string(count) + " time(s) since boot");
    } else {
      out.warn("XID " + std::to_string(code) + " reported " + std::to_string(count) + " time(s) since boot");
    }
  }
  if (amdEvents) out.fail(std::to_string(amdEvents) + " amdgpu reset/timeout/RAS event(s) since boot");
  out.metrics["gpu_error_events"] = total;
  out.metrics["critical_gpu_error_events"] = critical;
  out.note(std::to_string(log->size()) + " kernel log records read");
  return out;
}

CheckOutcome pcieLink(CheckContext& context) {
  CheckOutcome out;
  if (context.pciGpus().empty()) return CheckOutcome::skipped("no NVIDIA or AMD GPU on the PCI bus");
  int checked = 0, degraded = 0;
  for (const PciGpu& gpu : context.pciGpus()) {
    const std::string dir = "/sys/bus/pci/devices/" + gpu.address + "/";
    const auto width = parseInteger(readTrimmed(dir + "current_link_width").value_or(""));
    const auto maxWidth = parseInteger(readTrimmed(dir + "max_link_width").value_or(""));
    const std::string speed = readTrimmed(dir + "current_link_speed").value_or("?");
    const std::string maxSpeed = readTrimmed(dir + "max_link_speed").value_or("?");
    if (!width || !maxWidth) {
      out.note(gpu.address + ": link width not reported");
      continue;
    }
    ++checked;
    out.note(gpu.address + ": x" + std::to_string(*width) + " of x" + std::to_string(*maxWidth) + ", " + speed +
             " of " + maxSpeed);
    if (*width < *maxWidth) {
      ++degraded;
      out.fail(gpu.address + " links at x" + std::to_string(*width) + " of x" + std::to_string(*maxWidth));
    }
    // An idle GPU lowers its link speed to save power, so a lower speed is only noted.
  }
  if (!checked) return CheckOutcome::skipped("the GPUs' PCI functions report no link width");
  out.metrics["pcie_links_checked"] = checked;
  out.metrics["pcie_links_degraded"] = degraded;
  return out;
}

CheckOutcome persistenceMode(CheckContext& context) {
  CheckOutcome out;
  const GpuSnapshot* s = readings(context, out);
  if (!s) return out;
  if (s->tool != "nvidia-smi") return CheckOutcome::skipped("persistence mode is an NVIDIA driver setting");
  int enabled = 0;
  for (const GpuReading& g : s->gpus) {
    if (g.persistenceMode == true)
      ++enabled;
    else
      out.warn(gpuLabel(g) + " has persistence mode off (nvidia-persistenced not running)");
  }
  out.metrics["persistence_enabled"] = enabled;
  return out;
}

CheckOutcome gpuInterconnect(CheckContext& context) {
  CheckOutcome out;
  if (!context.hasGpus()) return CheckOutcome::skipped(kNoGpu);
  if (context.gpuVendor() == "amd") {
    std::set<std::string> hives;
    int inHive = 0;
    const auto& pci = context.pciGpus();
    for (const PciGpu& gpu : pci) {
      const auto hive = readTrimmed("/sys/bus/pci/devices/" + gpu.address + "/xgmi_hive_info/xgmi_hive_id");
      if (!hive) continue;
      ++inHive;
      hives.insert(*hive);
      out.note(gpu.address + ": xGMI hive " + *hive);
    }
    if (!inHive) return CheckOutcome::skipped("no GPU is part of an xGMI hive");
    out.metrics["xgmi_gpus"] = inHive;
    if (size_t(inHive) < pci.size())
      out.fail(std::to_string(pci.size() - size_t(inHive)) + " GPU(s) are outside the xGMI hive");
    if (hives.size() > 1) out.fail("GPUs are split over " + std::to_string(hives.size()) + " xGMI hives");
    return out;
  }
  if (!findExecutable("nvidia-smi")) return CheckOutcome::skipped("nvidia-smi is not installed");
  const ProcessResult r = nvidiaSmi({"nvlink", "--status"});
  if (!r.ok())
    return CheckOutcome::skipped("nvidia-smi nvlink --status failed: " +
                                 trim(tail(r.started ? r.combined() : r.startError, 300)));
  int active = 0, inactive = 0;
  std::string gpu;
  for (const std::string& raw : lines(r.out)) {
    const std::string line = trim(raw);
    if (startsWith(line, "GPU ")) {
      gpu = line.substr(0, line.find(':'));
    } else if (startsWith(line, "Link ")) {
      if (contains(line, "inactive")) {
        ++inactive;
        out.fail(gpu + " " + line.substr(0, line.find(':')) + " is inactive");
      } else {
        ++active;
      }
    }
  }
  if (!active && !inactive) return CheckOutcome::skipped("the GPUs have no NVLink");
  out.metrics["nvlink_links_active"] = active;
  out.metrics["nvlink_links_inactive"] = inactive;
  out.note(std::to_string(active) + " NVLink link(s) active, " + std::to_string(inactive) + " inactive");
  return out;
}

CheckOutcome gpuIdle(CheckContext& context) {
  CheckOutcome out;
  const GpuSnapshot* s = readings(context, out);
  if (!s) return out;
  int busy = 0;
  for (const GpuReading& g : s->gpus) {
    const double util = g.utilizationPct.value_or(0);
    const double share = g.memoryTotalMb && *g.memoryTotalMb > 0 ? g.memoryUsedMb.value_or(0) / *g.memoryTotalMb : 0;
    out.note(gpuLabel(g) + " " + std::to_string(int(util)) + "% busy, " + std::to_string(int(share * 100)) +
             "% memory in use");
    if (util > kBusyUtilizationPct || share > kBusyMemoryShare) {
      ++busy;
      out.fail(gpuLabel(g) + " is in use by another workload (" + std::to_string(int(util)) + "% busy, " +
               std::to_string(int(share * 100)) + "% memory)");
    }
  }
  out.metrics["busy_gpus"] = busy;
  return out;
}

CheckOutcome gpuDeviceNodes(CheckContext& context) {
  CheckOutcome out;
  if (!context.hasGpus()) return CheckOutcome::skipped(kNoGpu);
  std::vector<std::string> required;
  size_t gpuCount = std::max(context.pciGpus().size(), context.gpus().gpus.size());
  if (context.gpuVendor() == "amd") {
    required.push_back("/dev/kfd");
    size_t renderNodes = 0;
    for (const std::string& name : listDirectory("/dev/dri"))
      if (startsWith(name, "renderD")) ++renderNodes;
    out.metrics["render_nodes"] = renderNodes;
    if (renderNodes < gpuCount)
      out.fail(std::to_string(renderNodes) + " render node(s) in /dev/dri for " + std::to_string(gpuCount) + " GPU(s)");
  } else {
    required = {"/dev/nvidiactl", "/dev/nvidia-uvm"};
    for (size_t i = 0; i < gpuCount; ++i) required.push_back("/dev/nvidia" + std::to_string(i));
  }
  int missing = 0;
  for (const std::string& node : required) {
    if (!pathExists(node)) {
      ++missing;
      out.fail(node + " is missing" + (node == "/dev/nvidia-uvm" ? " (nvidia-uvm not loaded: CUDA cannot start)" : ""));
    } else if (::access(node.c_str(), R_OK | W_OK) != 0) {
      ++missing;
      out.fail(node + " is not accessible to the agent's user");
    } else {
      out.note(node + " ok");
    }
  }
  out.metrics["device_nodes_missing"] = missing;
  return out;
}

}  // namespace orvane::agent::checks
