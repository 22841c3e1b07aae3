// Host checks of the platform around the GPUs: Docker, the GPU container runtime,
// IOMMU/ACS and RDMA.
#include "docker_cli.h"
#include "health_check.h"
#include "text_util.h"

#include <set>

namespace orvane::agent::checks {

namespace {

constexpr int kAcsCapability = 0x000D;
constexpr int kAcsRequestRedirect = 1 << 2, kAcsCompletionRedirect = 1 << 3;

ProcessOptions dockerOptions() {
  ProcessOptions options;
  options.timeout = std::chrono::seconds(30);
  options.cLocale = true;
  return options;
}

unsigned readLe(const std::string& bytes, size_t at, int width) {
  unsigned value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + size_t(i)]);
  return value;
}

// ACS control bits of a PCI function, or nothing without an ACS capability or when the
// extended configuration space is not readable (it needs root).
std::optional<unsigned> acsControl(const std::string& address) {
  const auto config = readFile("/sys/bus/pci/devices/" + address + "/config", 4096);
  if (!config || config->size() < 0x104) return std::nullopt;
  size_t at = 0x100;
  for (int guard = 0; at >= 0x100 && at + 8 <= config->size() && guard < 64; ++guard) {
    const unsigned header = readLe(*config, at, 4);
    if (header == 0 || header == 0xFFFFFFFF) return std::nullopt;
    if ((header & 0xFFFF) == kAcsCapability) return readLe(*config, at + 6, 2);
    at = (header >> 20) & 0xFFC;
  }
  return std::nullopt;
}

std::string firstLine(const std::string& text) {
  const auto all = lines(trim(text));
  return all.empty() ? std::string() : all.front();
}

}  // namespace

CheckOutcome dockerInstalled(CheckContext&) {
  CheckOutcome out;
  const auto docker = findExecutable("docker");
  if (!docker) {
    out.fail("docker is not installed (not on PATH)");
    return out;
  }
  const ProcessResult r = runProcess({*docker, "--version"}, dockerOptions());
  out.note(*docker + ": " + firstLine(r.started ? r.combined() : r.startError));
  if (!r.ok()) out.fail("docker --version failed: " + firstLine(r.started ? r.combined() : r.startError));
  return out;
}

CheckOutcome dockerDaemon(CheckContext&) {
  CheckOutcome out;
  if (!orvane::agent::dockerInstalled()) return CheckOutcome::skipped("docker is not installed (see health.1.16)");
  const DockerAttempt info = runDocker({"info", "--format", "{{json .}}"}, dockerOptions());
  if (!info.command) {
    out.fail("the Docker daemon is not reachable: " + info.failure);
    return out;
  }
  const Json facts = Json::parse(info.result.out, nullptr, false);
  const std::string version = facts.is_object() ? facts.value("ServerVersion", "") : "";
  out.note(std::string("daemon ") + (version.empty() ? "reachable" : version) +
           (info.command->viaSudo() ? " (through sudo -n)" : ""));
  out.metrics["docker_via_sudo"] = info.command->viaSudo() ? 1 : 0;
  if (facts.is_object() && facts.contains("ContainersRunning") && facts["ContainersRunning"].is_number())
    out.metrics["containers_running"] = facts["ContainersRunning"];
  return out;
}

CheckOutcome gpuContainerRuntime(CheckContext& context) {
  CheckOutcome out;
  if (!context.hasGpus()) return CheckOutcome::skipped("no GPU on this node");
  if (context.gpuVendor() == "amd") {
    for (const char* node : {"/dev/kfd", "/dev/dri"}) {
      if (pathExists(node))
        out.note(std::string(node) + " present for --device");
      else
        out.fail(std::string(node) + " is missing: containers cannot reach the GPUs");
    }
    return out;
  }
  if (!orvane::agent::dockerInstalled()) return CheckOutcome::skipped("docker is not installed (see health.1.16)");
  const DockerAttempt info = runDocker({"info", "--format", "{{json .}}"}, dockerOptions());
  if (!info.command) return CheckOutcome::skipped("the Docker daemon is not reachable (see health.1.17)");
  const Json facts = Json::parse(info.result.out, nullptr, false);
  const bool runtime = facts.is_object() && facts.contains("Runtimes") && facts["Runtimes"].is_object() &&
                       facts["Runtimes"].contains("nvidia");
  std::vector<std::string> cdi;
  for (const std::string dir : {"/etc/cdi", "/var/run/cdi"})
    for (const std::string& name : listDirectory(dir))
      if (startsWith(name, "nvidia")) cdi.push_back(dir + "/" + name);
  out.metrics["nvidia_runtime"] = runtime ? 1 : 0;
  out.metrics["cdi_files"] = cdi.size();
  if (runtime) out.note("docker has the \"nvidia\" runtime");
  for (const std::string& file : cdi) out.note("CDI file " + file);
  if (!runtime && cdi.empty())
    out.fail(
        "the NVIDIA Container Toolkit is not configured: docker has no \"nvidia\" runtime and there is no CDI "
        "file, so --gpus cannot work");
  return out;
}

CheckOutcome iommuAcs(CheckContext& context) {
  CheckOutcome out;
  const auto& gpus = context.pciGpus();
  const bool rdma = !listDirectory("/sys/class/infiniband").empty();
  if (gpus.empty() && !rdma) return CheckOutcome::skipped("no GPU on the PCI bus and no RDMA device");
  const std::string cmdline = readTrimmed("/proc/cmdline").value_or("");
  const size_t groups = listDirectory("/sys/kernel/iommu_groups").size();
  out.metrics["iommu_groups"] = groups;
  out.note("kernel command line: " + cmdline);
  int translated = 0;
  for (const PciGpu& gpu : gpus) {
    const std::string type = readTrimmed("/sys/bus/pci/devices/" + gpu.address + "/iommu_group/type").value_or("");
    if (startsWith(type, "DMA")) ++translated;
    if (!type.empty()) out.note(gpu.address + " IOMMU domain " + type);
  }
  out.metrics["gpus_iommu_translated"] = translated;
  if (translated)
    out.warn(std::to_string(translated) +
             " GPU(s) sit behind IOMMU translation; use iommu=pt for GPUDirect "
             "peer-to-peer and RDMA performance");

  int bridges = 0, redirecting = 0, unreadable = 0;
  for (const std::string& address : listDirectory("/sys/bus/pci/devices")) {
    if (!startsWith(readTrimmed("/sys/bus/pci/devices/" + address + "/class").value_or(""), "0x0604")) continue;
    ++bridges;
    const auto config = readFile("/sys/bus/pci/devices/" + address + "/config", 4096);
    if (!config || config->size() <= 0x100) {
      ++unreadable;
      continue;
    }
    if (auto control = acsControl(address); control && (*control & (kAcsRequestRedirect | kAcsCompletionRedirect))) {
      ++redirecting;
      out.note(address + " has ACS peer-to-peer redirect enabled");
    }
  }
  out.metrics["pci_bridges"] = bridges;
  out.metrics["acs_redirect_bridges"] = redirecting;
  if (unreadable) out.note(std::to_string(unreadable) + " bridge(s) not inspected (extended config space needs root)");
  if (redirecting && gpus.size() > 1)
    out.warn(std::to_string(redirecting) +
             " PCIe bridge(s) redirect peer-to-peer traffic (ACS): GPU peer-to-peer "
             "traffic goes through the root complex");
  return out;
}

CheckOutcome rdmaDevices(CheckContext&) {
  CheckOutcome out;
  const std::string root = "/sys/class/infiniband/";
  const std::vector<std::string> devices = listDirectory(root);
  if (devices.empty()) return CheckOutcome::skipped("no RDMA (InfiniBand/RoCE) device on this node");
  int activePorts = 0;
  for (const std::string& device : devices) {
    int deviceActive = 0;
    for (const std::string& port : listDirectory(root + device + "/ports")) {
      const std::string dir = root + device + "/ports/" + port + "/";
      const std::string state = readTrimmed(dir + "state").value_or("?");
      const std::string layer = readTrimmed(dir + "link_layer").value_or("?");
      const std::string rate = readTrimmed(dir + "rate").value_or("?");
      out.note(device + " port " + port + ": " + state + ", " + layer + ", " + rate);
      if (contains(state, "ACTIVE")) ++deviceActive;
    }
    activePorts += deviceActive;
    if (!deviceActive) out.fail(device + " has no active port");
  }
  if (listDirectory("/dev/infiniband").empty())
    out.fail("/dev/infiniband has no uverbs devices (ib_uverbs not loaded): RDMA cannot be used from user space");
  out.metrics["rdma_devices"] = devices.size();
  out.metrics["rdma_ports_active"] = activePorts;
  return out;
}

}  // namespace orvane::agent::checks
