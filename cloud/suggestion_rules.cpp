#include "suggestion_rules.h"

#include "check_results.h"

#include <algorithm>
#include <cctype>

namespace orvane::cloud {

namespace {

// Enough of a raw output to find the tell-tale line; agents can print megabytes.
constexpr size_t kEvidenceScan = 64 * 1024;
constexpr size_t kEvidenceShown = 240;

std::vector<FailureFamily> buildFamilies() {
  return {
      // First: a rank that died because another one failed quotes that rank's error, which must
      // not be blamed on this node.
      {"peer-rank-failure",
       "Job aborted by another rank",
       {"the job was aborted", "childfailederror"},
       "another rank of this multi-node job failed and the job was aborted; this node may well be healthy.",
       "Fix the node named in the error first (the run's bisection names it: \"Isolated failing IP\"), then re-run "
       "{check}; look at {node} only if it still fails.",
       0.7},
      {"gpu-memory-errors",
       "GPU memory errors (ECC/XID)",
       {"ecc", "xid", "uncorrectable", "double bit", "double-bit", "retired page", "page retirement", "row remap"},
       "the GPU reported memory errors; uncorrectable ECC or XID events point to failing HBM or a GPU that needs a "
       "reset.",
       "Drain {node}, read `nvidia-smi -q -d ECC,PAGE_RETIREMENT` (or `amd-smi metric --ecc`) and the kernel log for "
       "XID "
       "events, reset the GPU or reboot the node, and open an RMA if the uncorrectable count keeps rising; then re-run "
       "{check}.",
       0.9},
      {"driver-mismatch",
       "GPU driver mismatch",
       {"driver/library version mismatch", "version mismatch", "nvml", "driver version", "cuda driver",
        "insufficient for cuda runtime", "kernel module", "nvidia-smi has failed"},
       "the GPU driver loaded in the kernel does not match the user-space libraries or the CUDA runtime of the "
       "workload.",
       "Install the same driver version on {node} as on the other nodes (kernel module and user-space libraries "
       "together), reboot {node} so the new module loads, confirm with `nvidia-smi`, then re-run {check}.",
       0.85},
      {"out-of-memory",
       "Out of memory",
       {"out of memory", "outofmemory", "oom-kill", "oom killer", "oomkilled", "cannot allocate memory",
        "memory allocation failed"},
       "the workload ran out of GPU or host memory.",
       "Check for leftover processes holding GPU memory on {node} (`nvidia-smi`, `docker ps`), stop them, compare the "
       "GPU memory size of {node} with the other nodes, and lower the batch size if {check} needs more memory than "
       "the GPU has.",
       0.85},
      {"gpu-fault",
       "GPU fault during the workload",
       {"cuda error", "illegal memory access", "device-side assert", "unspecified launch failure", "hip error",
        "hiperror"},
       "a GPU kernel failed at run time: a faulty GPU, a driver problem or an unstable clock or power supply.",
       "Run {check} on {node} alone and watch the kernel log (`dmesg | grep -i xid`) while it runs; run the GPU stress "
       "checks on {node}, reset its GPUs or reboot it, and replace the GPU if the fault follows it.",
       0.7},
      {"thermal",
       "Thermal or power throttling",
       {"thermal", "temperature", "overheat", "throttl", "hw slowdown", "power brake", "power cap"},
       "the GPUs throttled because of temperature or a power limit, so the check fell short of its target.",
       "Inspect cooling of {node} (fans, airflow, inlet temperature), read `nvidia-smi -q -d TEMPERATURE,POWER,"
       "PERFORMANCE` for the throttle reasons, restore the default power limit, and re-run {check} once the GPUs idle "
       "at normal temperature.",
       0.8},
      {"pcie-link",
       "PCIe link problem",
       {"pcie", "fallen off the bus", "link width", "link speed", "bus error"},
       "a GPU's PCIe link is degraded or lost.",
       "Check `lspci -vv` on {node} for the GPUs' link width and speed, reseat the GPU or riser, update the BIOS and "
       "firmware, and re-run {check}.",
       0.8},
      {"container-image",
       "Container image missing",
       {"no such image", "unable to find image", "image not found", "pull access denied", "manifest unknown",
        "docker: command not found", "docker daemon", "no such container"},
       "the validation container image is not loaded on the node, or Docker is not running there.",
       "Load the vendor image on {node} again (container sync before the workload steps, or `docker load -i "
       "orvane-<vendor>.tar`), make sure the Docker daemon runs (`systemctl status docker`), then re-run {check}.",
       0.85},
      {"storage",
       "Disk or shared storage problem",
       {"no space left", "disk full", "quota exceeded", "stale file handle", "nfs", "/mnt/shared",
        "read-only file system", "input/output error", "i/o error", "not mounted", "mount failed", "mount point"},
       "the node could not read or write its local disk or the shared /mnt/shared export.",
       "Free space on {node} (`df -h`), check that /mnt/shared is mounted and writable there (`findmnt /mnt/shared`, "
       "`touch /mnt/shared/.probe`), re-export and remount the share if the handle is stale, then re-run {check}.",
       0.8},
      {"agent-unreachable",
       "Validation agent unreachable",
       {"a2aexception", "message/send", "helvo-agent", "agent unreachable", "agent not responding"},
       "the validation agent on the node did not answer the check request.",
       "Check that the agent runs on {node} (`/tmp/helvo-agent.log`, port 9200) and that its SSH tunnel is up, "
       "restart it with the redeploy action, then re-run {check}.",
       0.75},
      {"network",
       "Network or NCCL communication failure",
       {"nccl", "timeout", "timed out", "rdma", "infiniband", "ibv_", "connection refused", "connection reset",
        "unreachable", "link down", "socket", "rendezvous", "gloo", "c10d", "allreduce"},
       "the nodes could not exchange data in time: a fabric link, NCCL transport or firewall problem.",
       "Check the links of {node} (`ibstat`, `ip -s link`), the MTU and firewall between the nodes, run {check} with "
       "`NCCL_DEBUG=INFO` and a pinned `NCCL_SOCKET_IFNAME`, and compare with a pair of healthy nodes.",
       0.75},
      {"unclassified",
       "Unclassified check failure",
       {},
       "the failure did not match a known failure family.",
       "Re-run {check} on {node} alone, read its raw output and the agent log (/tmp/helvo-agent.log), and compare with "
       "a node where it passes.",
       0.3},
  };
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Cuts at a character boundary so the excerpt stays valid UTF-8.
std::string excerpt(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "…";
}

// The line of `text` holding `keyword` (matched in lower case).
std::string lineWith(const std::string& text, const std::string& keyword) {
  const size_t at = lower(text).find(keyword);
  if (at == std::string::npos) return {};
  const size_t begin = text.rfind('\n', at);
  const size_t end = text.find('\n', at);
  const size_t from = begin == std::string::npos ? 0 : begin + 1;
  return text.substr(from, (end == std::string::npos ? text.size() : end) - from);
}

struct Match {
  const FailureFamily* family;
  std::string evidence;
};

// The error text speaks first; the check id and the raw output only when it says nothing
// known (a raw output mentions "ECC" or "NFS" in passing far more often than an error does).
Match classify(const std::string& error, const std::string& check, const std::string& raw) {
  const auto& families = failureFamilies();
  for (const std::string* tier : {&error, &check, &raw}) {
    const std::string lowered = lower(*tier);
    for (const FailureFamily& family : families)
      for (const std::string& keyword : family.keywords)
        if (lowered.find(keyword) != std::string::npos) return {&family, tier == &raw ? lineWith(raw, keyword) : error};
  }
  return {&families.back(), error};
}

}  // namespace

const std::vector<FailureFamily>& failureFamilies() {
  static const std::vector<FailureFamily> families = buildFamilies();
  return families;
}

std::optional<Json> suggestForLogEntry(const Json& entry) {
  if (statusPasses(textOr(entry, "status", "PASSED"))) return std::nullopt;
  const std::string node = textOr(entry, "node_id", "unknown node");
  const std::string check = textOr(entry, "test_id", "unknown check");
  const std::string error = errorTextOf(entry);
  const Match match = classify(error, check, textOr(entry, "raw_output").substr(0, kEvidenceScan));
  const FailureFamily& family = *match.family;

  std::string fix = family.fix;
  replaceAll(fix, "{node}", node);
  replaceAll(fix, "{check}", check);
  std::string cause = family.cause;
  cause[0] = char(std::toupper(static_cast<unsigned char>(cause[0])));
  const std::string evidence = match.evidence.empty() ? "status " + textOr(entry, "status") : match.evidence;
  return Json{{"test_id", check},
              {"node_id", node},
              {"step", textOr(entry, "step")},
              {"category", family.id},
              {"title", family.title},
              {"likely_cause", cause},
              {"fix", fix},
              {"suggestion", family.title + " on " + node + " in " + check + ": " + family.cause + " " + fix},
              {"evidence", excerpt(evidence, kEvidenceShown)},
              {"confidence", family.confidence}};
}

}  // namespace orvane::cloud
