#pragma once

#include "agent_config.h"
#include "gpu_readers.h"
#include "host_files.h"
#include "skill.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::agent {

// What one host check found. Failures fail the check; warnings fail it only in strict mode.
struct CheckOutcome {
  Json metrics = Json::object();
  std::vector<std::string> failures;
  std::vector<std::string> warnings;
  std::vector<std::string> output;  // lines of raw_output
  std::optional<std::string> skipReason;

  void fail(const std::string& text) { failures.push_back(text); }
  void warn(const std::string& text) { warnings.push_back(text); }
  void note(const std::string& text) { output.push_back(text); }
  static CheckOutcome skipped(const std::string& reason) {
    CheckOutcome outcome;
    outcome.skipReason = reason;
    return outcome;
  }
};

// Facts several checks share, read at most once per check run.
class CheckContext {
 public:
  explicit CheckContext(const AgentConfig& config) : m_config(config) {}
  const AgentConfig& config() const { return m_config; }
  const GpuSnapshot& gpus();
  const std::vector<PciGpu>& pciGpus();
  // True when the node has GPUs by either the PCI bus or the vendor tool.
  bool hasGpus();
  // "nvidia" / "amd" by what is present, else the configured vendor.
  std::string gpuVendor();

 private:
  const AgentConfig& m_config;
  std::optional<GpuSnapshot> m_gpus;
  std::optional<std::vector<PciGpu>> m_pci;
};

struct HealthCheck {
  std::string id;
  std::string name;
  std::function<CheckOutcome(CheckContext&)> run;
};

// health.1.1 ... health.1.26 in order.
const std::vector<HealthCheck>& healthChecks();
const HealthCheck* findHealthCheck(const std::string& id);

// The check result: "test_id", "name", "status", "metrics", "error_message" (FAILED/ERROR),
// "skip_reason" (SKIPPED), "warnings", "raw_output", "duration_seconds".
Json runHealthCheck(const HealthCheck& check, CheckContext& context);

// The checks themselves, grouped by what they look at.
namespace checks {
CheckOutcome kernelVersion(CheckContext&);
CheckOutcome gpuDriver(CheckContext&);
CheckOutcome gpuCount(CheckContext&);
CheckOutcome gpuTemperature(CheckContext&);
CheckOutcome gpuEcc(CheckContext&);
CheckOutcome gpuRetiredPages(CheckContext&);
CheckOutcome gpuXidEvents(CheckContext&);
CheckOutcome pcieLink(CheckContext&);
CheckOutcome persistenceMode(CheckContext&);
CheckOutcome gpuInterconnect(CheckContext&);
CheckOutcome gpuIdle(CheckContext&);
CheckOutcome systemMemory(CheckContext&);
CheckOutcome rootDiskSpace(CheckContext&);
CheckOutcome tmpSpace(CheckContext&);
CheckOutcome sharedMount(CheckContext&);
CheckOutcome dockerInstalled(CheckContext&);
CheckOutcome dockerDaemon(CheckContext&);
CheckOutcome gpuContainerRuntime(CheckContext&);
CheckOutcome timeSync(CheckContext&);
CheckOutcome processLimits(CheckContext&);
CheckOutcome iommuAcs(CheckContext&);
CheckOutcome hugePages(CheckContext&);
CheckOutcome rdmaDevices(CheckContext&);
CheckOutcome networkInterfaces(CheckContext&);
CheckOutcome gpuDeviceNodes(CheckContext&);
CheckOutcome kernelTaint(CheckContext&);
}  // namespace checks

}  // namespace orvane::agent
