#include "stop_signals.h"

#include "common/json.h"
#include "console.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <coroutine>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace orvane::cli {

namespace {

// What the handler may touch: plain data set up before the handlers are installed.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_signals{0};
struct AtOnceLines {
  char err[160] = {};
  char out[224] = {};
};
AtOnceLines g_atOnce[2];  // SIGINT, SIGTERM
static_assert(std::atomic<int>::is_always_lock_free);

const QString kAtOnceDetail = QStringLiteral("a second signal ended it at once, without clean-up");

int slotOf(int signal) { return signal == SIGTERM ? 1 : 0; }

// The at-once command, as the handler needs it: argv in one buffer, the lines it prints.
// Two slots: a new command is written into the one the handler does not read, then published.
struct AtOnceCommand {
  char storage[8192] = {};
  char* argv[64] = {};
  char before[256] = {};
  char done[256] = {};
  char failed[320] = {};
};
AtOnceCommand g_commands[2];
std::atomic<int> g_command{-1};  // the published slot, -1 for none

long long monotonicMillis() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void writeAll(int fd, const char* text);

// Async-signal-safe only: _Fork, execve, waitpid, nanosleep, kill, write. Plain fork() runs the
// atfork handlers and takes malloc's locks, which another thread may hold when the signal lands.
void runAtOnceCommand() {
  const int slot = g_command.load();
  if (slot < 0) return;
  const AtOnceCommand& command = g_commands[slot];
  writeAll(STDERR_FILENO, command.before);
  const pid_t pid = ::_Fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);  // the handler's blocked signal is inherited
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);  // standard output carries only the run's own lines
    ::execve(command.argv[0], command.argv, environ);
    ::_exit(127);
  }
  if (pid < 0) {
    writeAll(STDERR_FILENO, command.failed);
    return;
  }
  const long long deadline = monotonicMillis() + kAtOnceCommandLimit.count();
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      writeAll(STDERR_FILENO, WIFEXITED(status) && WEXITSTATUS(status) == 0 ? command.done : command.failed);
      return;
    }
    if (monotonicMillis() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      writeAll(STDERR_FILENO, command.failed);
      return;
    }
    timespec pause{0, 50 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

void writeAll(int fd, const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    text += n;
    left -= size_t(n);
  }
}

void onSignal(int signal) {
  const int saved = errno;
  if (g_signals.fetch_add(1) > 0) {
    // The clean stop hangs or takes too long for the operator: end now.
    runAtOnceCommand();
    writeAll(STDERR_FILENO, g_atOnce[slotOf(signal)].err);
    writeAll(STDOUT_FILENO, g_atOnce[slotOf(signal)].out);
    ::_exit(kStoppedExitCode);
  }
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

void copyLine(char* target, size_t size, const QByteArray& line) {
  std::strncpy(target, line.constData(), size - 1);
  target[size - 1] = '\0';
}

QString nameOf(int signal) { return signal == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT"); }

}  // namespace

void setAtOnceCommand(const QStringList& argv) {
  const int slot = g_command.load() == 0 ? 1 : 0;
  if (argv.isEmpty()) {
    g_command.store(-1);
    return;
  }
  const QString program = QStandardPaths::findExecutable(argv.first());
  const QString shown = argv.join(QLatin1Char(' '));
  QByteArrayList words{program.toLocal8Bit()};
  for (qsizetype i = 1; i < argv.size(); ++i) words << argv[i].toLocal8Bit();
  AtOnceCommand& command = g_commands[slot];
  size_t used = 0;
  bool fits = !program.isEmpty() && size_t(words.size()) < std::size(command.argv);
  for (qsizetype i = 0; fits && i < words.size(); ++i) {
    const QByteArray& word = words[i];
    if (used + size_t(word.size()) + 1 > sizeof command.storage) {
      fits = false;
      break;
    }
    std::memcpy(command.storage + used, word.constData(), size_t(word.size()) + 1);
    command.argv[i] = command.storage + used;
    used += size_t(word.size()) + 1;
  }
  if (!fits) {
    // Never a half-built command: the old one is dropped too, it describes what is no longer held.
    g_command.store(-1);
    writeErr(QStringLiteral("[slurm] %1 cannot be run from a second signal").arg(shown));
    return;
  }
  command.argv[words.size()] = nullptr;
  copyLine(command.before, sizeof command.before,
           QStringLiteral("[slurm] a second signal: %1 (at most %2 s)\n").arg(shown).arg(kAtOnceCommandLimit.count() / 1000).toUtf8());
  copyLine(command.done, sizeof command.done, QStringLiteral("[slurm] the allocation was cancelled\n").toUtf8());
  copyLine(command.failed, sizeof command.failed,
           QStringLiteral("[slurm] the cancel did not succeed: the allocation stays until its time limit or %1\n")
               .arg(shown)
               .toUtf8());
  g_command.store(slot);
}

QString stoppedLine(const QString& signal, const QString& detail) {
  return QStringLiteral("Run stopped by %1: %2").arg(signal, detail);
}

QByteArray stoppedJsonLine(const QString& signal, const QString& detail) {
  return toBytes(Json{{"type", "run_stopped"},
                      {"signal", toStd(signal)},
                      {"message", toStd(stoppedLine(signal, detail))},
                      {"exit_code", kStoppedExitCode}}) +
         '\n';
}

void printStopped(const QString& signal, const QString& detail, bool json) {
  writeErr(stoppedLine(signal, detail));
  if (json) writeOut(stoppedJsonLine(signal, detail));
}

StopSignals::StopSignals(bool jsonLines) {
  for (const int signal : {SIGINT, SIGTERM}) {
    AtOnceLines& lines = g_atOnce[slotOf(signal)];
    copyLine(lines.err, sizeof lines.err, stoppedLine(nameOf(signal), kAtOnceDetail).toUtf8() + '\n');
    copyLine(lines.out, sizeof lines.out, jsonLines ? stoppedJsonLine(nameOf(signal), kAtOnceDetail) : QByteArray());
  }
  g_signals = 0;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create the signal pipe");
  m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readSignal(); });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

StopSignals::~StopSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  m_notifier.reset();
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void StopSignals::readSignal() {
  unsigned char byte = 0;
  while (::read(g_pipe[0], &byte, 1) == 1) {
    if (m_received) continue;
    m_received = int(byte);
    if (m_callback) m_callback();
  }
}

void StopSignals::onStop(std::function<void()> callback) {
  m_callback = std::move(callback);
  if (m_received && m_callback) m_callback();
}

QString StopSignals::name() const { return m_received ? nameOf(*m_received) : QString(); }

namespace {

// Resumes one waiter once, from the event loop: never inside the signal or the frame that woke it.
struct Wake {
  bool fired = false;
  std::coroutine_handle<> waiter;
  void fire() {
    if (fired) return;
    fired = true;
    if (auto h = std::exchange(waiter, {}))
      QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
  }
};

struct WakeAwaiter {
  std::shared_ptr<Wake> wake;
  bool await_ready() const { return wake->fired; }
  void await_suspend(std::coroutine_handle<> h) { wake->waiter = h; }
  void await_resume() const {}
};

}  // namespace

struct WatchedTask::State {
  bool done = false;
  std::exception_ptr error;
  std::shared_ptr<Wake> waiting;
};

WatchedTask::WatchedTask(QCoro::Task<> work) : m_state(std::make_shared<State>()) {
  m_settling = [](QCoro::Task<> work, std::shared_ptr<State> state) -> QCoro::Task<> {
    try {
      co_await std::move(work);
    } catch (...) {
      state->error = std::current_exception();
    }
    state->done = true;
    if (state->waiting) state->waiting->fire();
  }(std::move(work), m_state);
}

bool WatchedTask::done() const { return m_state->done; }

void WatchedTask::rethrowError() const {
  if (m_state->done && m_state->error) std::rethrow_exception(m_state->error);
}

QCoro::Task<> WatchedTask::wait(StopSignals* stop, std::optional<Millis> limit) {
  if (m_state->done) co_return;
  auto wake = std::make_shared<Wake>();
  m_state->waiting = wake;
  if (stop) stop->onStop([wake] { wake->fire(); });
  std::unique_ptr<Clock::Ticket> deadline;
  if (limit) deadline = systemClock().schedule(*limit, [wake] { wake->fire(); });
  co_await WakeAwaiter{wake};
  m_state->waiting.reset();
}

}  // namespace orvane::cli
