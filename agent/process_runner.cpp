#include "process_runner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvane::agent {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kKillGrace = std::chrono::seconds(2);
// Background children may keep the output pipes open after the command itself exited.
constexpr auto kDrainAfterExit = std::chrono::milliseconds(500);

std::mutex g_groupsMutex;
std::set<pid_t> g_groups;

void registerGroup(pid_t pgid) {
  std::lock_guard lock(g_groupsMutex);
  g_groups.insert(pgid);
}

void unregisterGroup(pid_t pgid) {
  std::lock_guard lock(g_groupsMutex);
  g_groups.erase(pgid);
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> buildEnvironment(const ProcessOptions& options) {
  std::vector<std::pair<std::string, std::string>> overrides = options.environment;
  if (options.cLocale) {
    overrides.emplace_back("LC_ALL", "C");
    overrides.emplace_back("LANG", "C");
  }
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const std::string key = entry.substr(0, entry.find('='));
    const bool replaced =
        std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) { return o.first == key; });
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [key, value] : overrides) env.push_back(key + "=" + value);
  return env;
}

std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Only async-signal-safe calls between fork and exec: the agent is multi-threaded.
[[noreturn]] void execChild(const char* path, char* const* argv, char* const* envp, int outFd, int errFd,
                            int reportFd) {
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  const int devNull = ::open("/dev/null", O_RDONLY);
  if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
  ::dup2(outFd, STDOUT_FILENO);
  ::dup2(errFd, STDERR_FILENO);
  ::execve(path, argv, envp);
  const int error = errno;
  [[maybe_unused]] ssize_t n = ::write(reportFd, &error, sizeof error);
  ::_exit(127);
}

void appendBounded(std::string& target, const char* data, size_t size, size_t limit, bool& truncated) {
  const size_t room = target.size() < limit ? limit - target.size() : 0;
  if (size > room) truncated = true;
  target.append(data, std::min(size, room));
}

int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string ProcessResult::combined() const {
  if (err.empty()) return out;
  if (out.empty() || out.back() == '\n') return out + err;
  return out + "\n" + err;
}

std::optional<std::string> findExecutable(const std::string& name, const std::vector<std::string>& extraDirs) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? std::optional(name) : std::nullopt;
  std::vector<std::string> dirs;
  const char* path = ::getenv("PATH");
  std::string pathText = path ? path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  size_t start = 0;
  while (start <= pathText.size()) {
    const size_t colon = pathText.find(':', start);
    const std::string dir = pathText.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    dirs.push_back(dir.empty() ? "." : dir);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  dirs.insert(dirs.end(), extraDirs.begin(), extraDirs.end());
  for (const std::string& dir : dirs) {
    const std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  const auto startTime = Clock::now();
  const auto finish = [&] {
    result.durationSeconds = std::chrono::duration<double>(Clock::now() - startTime).count();
    return result;
  };
  if (argv.empty() || argv[0].empty()) {
    result.startError = "no program given";
    return finish();
  }
  const std::optional<std::string> path = findExecutable(argv[0]);
  if (!path) {
    result.startError = "cannot run '" + argv[0] + "': not found";
    return finish();
  }

  std::vector<std::string> args = argv;
  std::vector<std::string> env = buildEnvironment(options);
  std::vector<char*> cArgs = cStrings(args);
  std::vector<char*> cEnv = cStrings(env);

  int outPipe[2], errPipe[2], reportPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    result.startError = std::string("pipe: ") + std::strerror(errno);
    return finish();
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    result.startError = std::string("pipe: ") + std::strerror(errno);
    ::close(outPipe[0]), ::close(outPipe[1]);
    return finish();
  }
  if (::pipe2(reportPipe, O_CLOEXEC) != 0) {
    result.startError = std::string("pipe: ") + std::strerror(errno);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
    return finish();
  }

  const pid_t pid = ::fork();
  if (pid == 0) execChild(path->c_str(), cArgs.data(), cEnv.data(), outPipe[1], errPipe[1], reportPipe[1]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(reportPipe[1]);
  if (pid < 0) {
    result.startError = std::string("fork: ") + std::strerror(errno);
    for (int fd : {outPipe[0], errPipe[0], reportPipe[0]}) ::close(fd);
    return finish();
  }
  // Set in both processes so the group exists before either side relies on it.
  ::setpgid(pid, pid);
  registerGroup(pid);

  int execError = 0;
  const ssize_t reported = ::read(reportPipe[0], &execError, sizeof execError);
  ::close(reportPipe[0]);
  if (reported == ssize_t(sizeof execError)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    unregisterGroup(pid);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    result.startError = "cannot run '" + argv[0] + "': " + std::strerror(execError);
    return finish();
  }
  result.started = true;

  const auto deadline = startTime + options.timeout;
  std::optional<Clock::time_point> killAt;  // SIGKILL due after the grace period
  std::optional<Clock::time_point> exitedAt;
  bool reaped = false;
  int status = 0;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buffer[65536];

  while (true) {
    if (!reaped) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        reaped = true;
        exitedAt = Clock::now();
      }
    }
    const auto now = Clock::now();
    if (open == 0 && reaped) break;
    if (reaped && exitedAt && now - *exitedAt > kDrainAfterExit) break;
    if (!reaped && !result.timedOut && !result.cancelled &&
        (now >= deadline || (options.cancel && options.cancel->load()))) {
      (now >= deadline ? result.timedOut : result.cancelled) = true;
      ::kill(-pid, SIGTERM);
      killAt = now + kKillGrace;
    }
    if (killAt && now >= *killAt) {
      ::kill(-pid, SIGKILL);
      killAt.reset();
    }
    if (open == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (::poll(fds, 2, 50) < 0 && errno != EINTR) break;
    for (pollfd& p : fds) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      if (n > 0) {
        appendBounded(&p == &fds[0] ? result.out : result.err, buffer, size_t(n), options.maxOutputBytes,
                      result.truncated);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(p.fd);
        p.fd = -1;
        --open;
      }
    }
  }
  if (result.timedOut || result.cancelled) {
    // Whatever is left of the group goes too, so nothing outlives a timed-out command.
    ::kill(-pid, SIGKILL);
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  unregisterGroup(pid);
  result.exitCode = result.timedOut ? 124 : decodeStatus(status);
  return finish();
}

void killAllRunningProcesses() {
  std::lock_guard lock(g_groupsMutex);
  for (pid_t pgid : g_groups) ::kill(-pgid, SIGKILL);
}

}  // namespace orvane::agent
