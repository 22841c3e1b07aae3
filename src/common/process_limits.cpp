#include "common/process_limits.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace orvane {

void raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

long long openFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long long>(limit.rlim_cur);
}

long long descriptorsForAgents(long long agents) { return agents * kDescriptorsPerAgent + kDescriptorReserve; }

std::optional<QString> descriptorShortfall(long long agents, long long limit) {
  const long long need = descriptorsForAgents(agents);
  if (limit < 0 || need <= limit) return std::nullopt;
  return QStringLiteral("%1 agents may need up to %2 open files, but this process may open only %3 (ulimit -n, "
                        "already raised to its hard limit); raise the limit (ulimit -n %2 or more) or validate fewer "
                        "agents at once")
      .arg(agents)
      .arg(need)
      .arg(limit);
}

void keepSecretsOutOfCoreDumps() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace orvane
