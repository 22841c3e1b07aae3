#include "log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace orvane::agent {

void logLine(const std::string& text) {
  static std::mutex mutex;
  const std::time_t now = std::time(nullptr);
  char stamp[32] = {};
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "%s [helvo-agent] %s\n", stamp, text.c_str());
  std::fflush(stderr);
}

}  // namespace orvane::agent
