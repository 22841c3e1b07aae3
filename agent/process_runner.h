#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::agent {

struct ProcessOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(300)};
  // Added to (or replacing in) the agent's own environment.
  std::vector<std::pair<std::string, std::string>> environment;
  // Internal probes parse tool output, so they run with the C locale.
  bool cLocale = false;
  // Each of stdout and stderr keeps at most this much; the rest is read and dropped.
  size_t maxOutputBytes = 8u << 20;
  // When it becomes true the process group is ended as at the time-out.
  const std::atomic<bool>* cancel = nullptr;
};

struct ProcessResult {
  bool started = false;    // false: the program could not be run at all (see startError)
  std::string startError;  // why it could not be started
  int exitCode = -1;       // exit status, or 128 + signal number
  bool timedOut = false;   // the process group was killed at the time-out
  bool cancelled = false;  // the process group was killed because `cancel` was set
  std::string out;
  std::string err;
  bool truncated = false;
  double durationSeconds = 0;

  bool ok() const { return started && !timedOut && exitCode == 0; }
  // stdout followed by stderr.
  std::string combined() const;
};

// Absolute path of an executable: `name` itself when it holds a '/', else the first match
// on $PATH, then on `extraDirs`.
std::optional<std::string> findExecutable(const std::string& name, const std::vector<std::string>& extraDirs = {});

// Runs argv[0] with the remaining arguments (no shell), stdin from /dev/null, in a process
// group of its own. At the time-out the whole group gets SIGTERM, then SIGKILL after a
// short grace period.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Kills the process groups of every command still running; used when the agent stops.
void killAllRunningProcesses();

}  // namespace orvane::agent
