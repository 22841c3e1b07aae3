#include "stop_signals.h"

#include "common/json.h"
#include "console.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <coroutine>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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
