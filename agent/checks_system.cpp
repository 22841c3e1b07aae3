// Host checks that need no GPU: kernel, memory, file systems, clock, limits, network.
#include "health_check.h"
#include "text_util.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/timex.h>
#include <sys/utsname.h>

#include <cstdio>
#include <set>

namespace orvane::agent::checks {

namespace {

// Oldest kernel the current NVIDIA and ROCm stacks support.
constexpr int kMinKernelMajor = 4, kMinKernelMinor = 15;

std::string gb(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", value);
  return text;
}

int leadingNumber(const std::string& text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string limitText(rlim_t value) {
  return value == RLIM_INFINITY ? "unlimited" : std::to_string(value);
}
double limitNumber(rlim_t value) {
  return value == RLIM_INFINITY ? -1.0 : double(value);
}

}  // namespace

CheckOutcome kernelVersion(CheckContext&) {
  CheckOutcome out;
  struct utsname u {};
  if (::uname(&u) != 0) {
    out.fail("uname() failed");
    return out;
  }
  const std::string release = u.release;
  const std::vector<std::string> parts = split(release, '.');
  const int major = leadingNumber(parts[0]);
  const int minor = parts.size() > 1 ? leadingNumber(parts[1]) : 0;
  out.metrics["kernel_major"] = major;
  out.metrics["kernel_minor"] = minor;
  out.note("kernel " + release + " (" + u.version + ") on " + u.machine);
  const std::string os = osPrettyName();
  if (!os.empty()) out.note("os " + os);
  if (major < kMinKernelMajor || (major == kMinKernelMajor && minor < kMinKernelMinor))
    out.fail("kernel " + release + " is older than " + std::to_string(kMinKernelMajor) + "." +
             std::to_string(kMinKernelMinor));
  return out;
}

CheckOutcome systemMemory(CheckContext& context) {
  CheckOutcome out;
  const auto mem = memInfo();
  if (!mem.count("MemTotal")) {
    out.fail("/proc/meminfo is not readable");
    return out;
  }
  const double totalGb = double(mem.at("MemTotal")) / (1024 * 1024);
  const double availableGb =
      double(mem.count("MemAvailable") ? mem.at("MemAvailable") : mem.at("MemTotal")) / (1024 * 1024);
  out.metrics["memory_total_gb"] = roundTo(totalGb, 2);
  out.metrics["memory_available_gb"] = roundTo(availableGb, 2);
  out.note("memory " + gb(availableGb) + " available of " + gb(totalGb));
  if (availableGb < totalGb * 0.10)
    out.fail("only " + gb(availableGb) + " of " + gb(totalGb) + " memory available (below 10%)");
  double gpuMemoryGb = 0;
  for (const GpuReading& g : context.gpus().gpus) gpuMemoryGb += g.memoryTotalMb.value_or(0) / 1024;
  if (gpuMemoryGb > 0) {
    out.metrics["gpu_memory_total_gb"] = roundTo(gpuMemoryGb, 2);
    if (totalGb < gpuMemoryGb)
      out.warn("host memory (" + gb(totalGb) + ") is smaller than the GPUs' memory (" + gb(gpuMemoryGb) + ")");
  }
  return out;
}

CheckOutcome rootDiskSpace(CheckContext&) {
  CheckOutcome out;
  const auto space = spaceOf("/");
  if (!space) {
    out.fail("statvfs(/) failed");
    return out;
  }
  out.metrics["root_free_gb"] = roundTo(space->freeGb, 2);
  out.metrics["root_used_pct"] = roundTo(space->usedPct, 1);
  out.note("/ has " + gb(space->freeGb) + " free of " + gb(space->totalGb));
  if (space->freeGb < 10 || space->usedPct > 95)
    out.fail("/ has only " + gb(space->freeGb) + " free (" + std::to_string(int(space->usedPct)) + "% used)");
  else if (space->freeGb < 50)
    out.warn("/ has less than 50 GiB free (" + gb(space->freeGb) + "): container images may not fit");
  return out;
}

CheckOutcome tmpSpace(CheckContext&) {
  CheckOutcome out;
  if (!isDirectory("/tmp")) {
    out.fail("/tmp does not exist");
    return out;
  }
  if (auto error = writeProbe("/tmp")) out.fail(*error);
  const auto space = spaceOf("/tmp");
  if (space) {
    out.metrics["tmp_free_gb"] = roundTo(space->freeGb, 2);
    out.note("/tmp has " + gb(space->freeGb) + " free");
    if (space->freeGb < 1) out.fail("/tmp has less than 1 GiB free (" + gb(space->freeGb) + ")");
  }
  if (auto mount = mountOf("/tmp")) out.note("/tmp is on " + mount->mountPoint + " (" + mount->fsType + ")");
  return out;
}

CheckOutcome sharedMount(CheckContext&) {
  CheckOutcome out;
  const std::string dir = "/mnt/shared";
  if (!pathExists(dir)) {
    out.fail(dir + " does not exist");
    return out;
  }
  if (!isDirectory(dir)) {
    out.fail(dir + " is not a directory");
    return out;
  }
  if (auto error = writeProbe(dir)) out.fail(*error);
  if (const auto space = spaceOf(dir)) {
    out.metrics["shared_free_gb"] = roundTo(space->freeGb, 2);
    out.note(dir + " has " + gb(space->freeGb) + " free");
  }
  const auto mount = mountOf(dir);
  if (mount && mount->mountPoint == dir) {
    out.note(dir + " is a " + mount->fsType + " mount of " + mount->source);
  } else {
    out.warn(dir + " is a plain directory on " + (mount ? mount->mountPoint : std::string("?")) +
             ", not a shared mount: other nodes do not see its files");
  }
  return out;
}

CheckOutcome timeSync(CheckContext&) {
  CheckOutcome out;
  struct timex tx {};
  const int state = ::adjtimex(&tx);
  if (state < 0) {
    out.fail("adjtimex() failed");
    return out;
  }
  const bool unsynced = state == TIME_ERROR || (tx.status & STA_UNSYNC);
  out.metrics["clock_synchronized"] = unsynced ? 0 : 1;
  out.metrics["clock_max_error_us"] = double(tx.maxerror);
  out.metrics["clock_est_error_us"] = double(tx.esterror);
  out.note(std::string("kernel clock ") + (unsynced ? "not synchronised" : "synchronised") + ", max error " +
           std::to_string(tx.maxerror) + " us");
  if (unsynced) out.warn("the system clock is not synchronised (no NTP/PTP daemon disciplines it)");
  return out;
}

CheckOutcome processLimits(CheckContext&) {
  CheckOutcome out;
  struct rlimit files {
  }, memlock{}, procs{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  ::getrlimit(RLIMIT_MEMLOCK, &memlock);
  ::getrlimit(RLIMIT_NPROC, &procs);
  out.metrics["nofile_soft"] = limitNumber(files.rlim_cur);
  out.metrics["nofile_hard"] = limitNumber(files.rlim_max);
  out.metrics["memlock_soft_bytes"] = limitNumber(memlock.rlim_cur);
  out.metrics["nproc_soft"] = limitNumber(procs.rlim_cur);
  out.note("nofile " + limitText(files.rlim_cur) + "/" + limitText(files.rlim_max) + ", memlock " +
           limitText(memlock.rlim_cur) + "/" + limitText(memlock.rlim_max) + ", nproc " + limitText(procs.rlim_cur) +
           "/" + limitText(procs.rlim_max));
  if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 65536)
    out.warn("open-file hard limit " + limitText(files.rlim_max) + " is below 65536");
  if (memlock.rlim_cur != RLIM_INFINITY && !listDirectory("/sys/class/infiniband").empty())
    out.warn("locked-memory limit " + limitText(memlock.rlim_cur) + " is not unlimited; RDMA needs it unlimited");
  if (procs.rlim_cur != RLIM_INFINITY && procs.rlim_cur < 4096)
    out.warn("process limit " + limitText(procs.rlim_cur) + " is below 4096");
  return out;
}

CheckOutcome hugePages(CheckContext&) {
  CheckOutcome out;
  const auto mem = memInfo();
  const long long total = mem.count("HugePages_Total") ? mem.at("HugePages_Total") : 0;
  const long long free = mem.count("HugePages_Free") ? mem.at("HugePages_Free") : 0;
  const long long sizeKb = mem.count("Hugepagesize") ? mem.at("Hugepagesize") : 0;
  out.metrics["hugepages_total"] = total;
  out.metrics["hugepages_free"] = free;
  out.metrics["hugepage_size_kb"] = sizeKb;
  const std::string thp = readTrimmed("/sys/kernel/mm/transparent_hugepage/enabled").value_or("");
  std::string mode = "unknown";
  if (const size_t open = thp.find('['), close = thp.find(']'); open != std::string::npos && close > open)
    mode = thp.substr(open + 1, close - open - 1);
  out.note("transparent huge pages: " + mode + "; reserved huge pages " + std::to_string(total) + " x " +
           std::to_string(sizeKb) + " kB (" + std::to_string(free) + " free)");
  const long long memTotal = mem.count("MemTotal") ? mem.at("MemTotal") : 0;
  if (memTotal > 0 && total * sizeKb > memTotal / 2)
    out.warn("reserved huge pages take more than half of the memory (" + std::to_string(total * sizeKb / 1024) +
             " MiB) and are unavailable to ordinary workloads");
  return out;
}

CheckOutcome networkInterfaces(CheckContext&) {
  CheckOutcome out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    out.fail("getifaddrs() failed");
    return out;
  }
  std::set<std::string> up;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP) || !(a->ifa_flags & IFF_RUNNING)) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    const std::string name = a->ifa_name;
    const std::string mtu = readTrimmed("/sys/class/net/" + name + "/mtu").value_or("?");
    out.note(name + " " + text + " mtu " + mtu);
    up.insert(name);
  }
  ::freeifaddrs(list);
  out.metrics["interfaces_up"] = up.size();
  if (up.empty()) out.fail("no network interface other than loopback is up with an IPv4 address");
  return out;
}

CheckOutcome kernelTaint(CheckContext&) {
  CheckOutcome out;
  const auto text = readTrimmed("/proc/sys/kernel/tainted");
  const auto value = text ? parseInteger(*text) : std::nullopt;
  if (!value) {
    out.fail("/proc/sys/kernel/tainted is not readable");
    return out;
  }
  out.metrics["kernel_tainted"] = *value;
  struct Flag {
    int bit;
    const char* what;
    bool fatal;
  };
  // Proprietary or out-of-tree modules (GPU drivers) taint the kernel harmlessly; these do not.
  static const Flag flags[] = {{4, "a machine check exception occurred", true},
                               {5, "a bad memory page was found", true},
                               {7, "the kernel oopsed or died", true},
                               {14, "a soft lockup occurred", true},
                               {9, "the kernel issued a warning", false}};
  for (const Flag& f : flags) {
    if (!(*value & (1LL << f.bit))) continue;
    const std::string text = std::string(f.what) + " since boot (taint bit " + std::to_string(f.bit) + ")";
    f.fatal ? out.fail(text) : out.warn(text);
  }
  out.note("kernel taint value " + std::to_string(*value));
  return out;
}

}  // namespace orvane::agent::checks
