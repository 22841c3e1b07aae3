#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::agent {

// Small readers for /proc, /sys and the file system; nothing when a file cannot be read.
std::optional<std::string> readFile(const std::string& path, size_t maxBytes = 1u << 20);
std::optional<std::string> readTrimmed(const std::string& path);
std::vector<std::string> listDirectory(const std::string& path);  // names, sorted; empty when unreadable
bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);

// /proc/meminfo values in kB (HugePages_* are page counts).
std::map<std::string, long long> memInfo();

struct SpaceInfo {
  double totalGb = 0, freeGb = 0, usedPct = 0;
};
std::optional<SpaceInfo> spaceOf(const std::string& path);

// Writes, reads back and deletes a small file in `dir`; the error text when that fails.
std::optional<std::string> writeProbe(const std::string& dir);

struct MountEntry {
  std::string mountPoint, fsType, source;
};
// The mount that holds `path` (longest matching mount point of /proc/self/mountinfo).
std::optional<MountEntry> mountOf(const std::string& path);

std::string osPrettyName();
std::string kernelRelease();

// PCI functions of GPUs (display, 3D or processing-accelerator class) of NVIDIA or AMD.
struct PciGpu {
  std::string address;  // 0000:17:00.0
  std::string vendor;   // "nvidia" or "amd"
};
std::vector<PciGpu> pciGpus();

double roundTo(double value, int decimals);

}  // namespace orvane::agent
