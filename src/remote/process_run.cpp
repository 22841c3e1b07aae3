#include "remote/process_run.h"

#include "common/errors.h"

#include <QCoreApplication>
#include <QProcess>

#include <QCoro/QCoroProcess>

namespace orvane {

QProcessEnvironment childEnvironment(const std::optional<QString>& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (home) env.insert(QStringLiteral("HOME"), *home);
  return env;
}

void resumeLater(std::coroutine_handle<> handle) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

namespace {

// Resumes once the child runs or has failed to start (QCoro's start() misses the failure).
class Started {
 public:
  explicit Started(QProcess& process) : m_process(process) {}
  bool await_ready() const { return m_process.state() != QProcess::Starting; }
  void await_suspend(std::coroutine_handle<> handle) {
    m_handle = handle;
    m_started = QObject::connect(&m_process, &QProcess::started, [this] { resume(); });
    m_failed = QObject::connect(&m_process, &QProcess::errorOccurred, [this](QProcess::ProcessError) { resume(); });
  }
  bool await_resume() const { return m_process.state() == QProcess::Running; }

 private:
  void resume() {
    QObject::disconnect(m_started);
    QObject::disconnect(m_failed);
    resumeLater(m_handle);
  }

  QProcess& m_process;
  std::coroutine_handle<> m_handle;
  QMetaObject::Connection m_started;
  QMetaObject::Connection m_failed;
};

}  // namespace

QCoro::Task<> startProcess(QProcess& process, QString program, QStringList args, std::optional<QString> home) {
  process.setProcessEnvironment(childEnvironment(home));
  process.start(program, args);
  const bool started = co_await Started(process);
  if (!started) throw ProcessError(QStringLiteral("Failed to start %1: %2").arg(program, process.errorString()));
}

QCoro::Task<bool> waitForExit(QProcess& process, Millis timeout) {
  if (process.state() == QProcess::NotRunning) co_return true;
  co_return co_await qCoro(process).waitForFinished(timeout);
}

int exitCodeOf(const QProcess& process) {
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void killProcess(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.kill();
  process.waitForFinished(2000);
}

QCoro::Task<ProcessOutcome> runProcess(QString program, QStringList args, std::optional<QString> home,
                                       Millis timeout) {
  QProcess process;
  co_await startProcess(process, program, args, home);
  process.closeWriteChannel();
  const bool finished = co_await waitForExit(process, timeout);
  if (!finished) {
    killProcess(process);
    throw TimeoutError(timeout);
  }
  co_return ProcessOutcome{exitCodeOf(process), QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed(),
                           QString::fromLocal8Bit(process.readAllStandardError()).trimmed()};
}

}  // namespace orvane
