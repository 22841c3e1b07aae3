#include "host_files.h"

#include "text_util.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace orvane::agent {

std::optional<std::string> readFile(const std::string& path, size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[8192];
  while (out.size() < maxBytes) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, maxBytes - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return out.empty() ? std::nullopt : std::optional(out);
    }
    if (n == 0) break;
    out.append(buffer, size_t(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> readTrimmed(const std::string& path) {
  auto text = readFile(path, 64 * 1024);
  if (!text) return std::nullopt;
  return trim(*text);
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::map<std::string, long long> memInfo() {
  std::map<std::string, long long> out;
  for (const std::string& line : lines(readFile("/proc/meminfo").value_or(""))) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::vector<std::string> words = splitWords(line.substr(colon + 1));
    if (words.empty()) continue;
    if (auto v = parseInteger(words[0])) out[line.substr(0, colon)] = *v;
  }
  return out;
}

std::optional<SpaceInfo> spaceOf(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  const double unit = double(st.f_frsize ? st.f_frsize : st.f_bsize);
  SpaceInfo info;
  info.totalGb = double(st.f_blocks) * unit / (1024.0 * 1024 * 1024);
  info.freeGb = double(st.f_bavail) * unit / (1024.0 * 1024 * 1024);
  const double used = double(st.f_blocks - st.f_bfree);
  const double usable = used + double(st.f_bavail);
  info.usedPct = usable > 0 ? 100.0 * used / usable : 0;
  return info;
}

std::optional<std::string> writeProbe(const std::string& dir) {
  std::string name = dir + "/.helvo-agent-probe-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return "cannot create a file in " + dir + ": " + std::strerror(errno);
  const std::string payload = "helvo-agent write probe\n";
  std::optional<std::string> error;
  if (::write(fd, payload.data(), payload.size()) != ssize_t(payload.size()) || ::fsync(fd) != 0)
    error = "cannot write to " + dir + ": " + std::strerror(errno);
  ::close(fd);
  if (!error && readFile(name).value_or("") != payload) error = "reading back a file in " + dir + " gave other bytes";
  if (::unlink(name.c_str()) != 0 && !error) error = "cannot delete a file in " + dir + ": " + std::strerror(errno);
  return error;
}

std::optional<MountEntry> mountOf(const std::string& path) {
  std::optional<MountEntry> best;
  char resolved[PATH_MAX];
  const std::string target = ::realpath(path.c_str(), resolved) ? resolved : path;
  for (const std::string& line : lines(readFile("/proc/self/mountinfo").value_or(""))) {
    // id parent major:minor root mount-point options [optional...] - fstype source super-options
    const std::vector<std::string> f = splitWords(line);
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 5 || dash == f.end() || dash + 2 >= f.end()) continue;
    const std::string& point = f[4];
    const bool covers = target == point || point == "/" ||
                        (startsWith(target, point) && target.size() > point.size() && target[point.size()] == '/');
    if (covers && (!best || point.size() >= best->mountPoint.size()))
      best = MountEntry{point, *(dash + 1), *(dash + 2)};
  }
  return best;
}

std::string osPrettyName() {
  for (const std::string& line : lines(readFile("/etc/os-release").value_or("")))
    if (startsWith(line, "PRETTY_NAME=")) {
      std::string value = line.substr(12);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return value;
    }
  return "";
}

std::string kernelRelease() {
  struct utsname u {};
  return ::uname(&u) == 0 ? u.release : "";
}

std::vector<PciGpu> pciGpus() {
  std::vector<PciGpu> out;
  const std::string root = "/sys/bus/pci/devices/";
  for (const std::string& address : listDirectory(root)) {
    const std::string vendor = readTrimmed(root + address + "/vendor").value_or("");
    const std::string cls = readTrimmed(root + address + "/class").value_or("");
    // 0x03xxxx display/3D controllers, 0x12xxxx processing accelerators.
    if (!startsWith(cls, "0x03") && !startsWith(cls, "0x12")) continue;
    if (vendor == "0x10de") out.push_back({address, "nvidia"});
    if (vendor == "0x1002") out.push_back({address, "amd"});
  }
  return out;
}

double roundTo(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

}  // namespace orvane::agent
