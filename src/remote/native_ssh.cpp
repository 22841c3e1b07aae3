#include "remote/native_ssh.h"

#include "common/errors.h"
#include "common/idle_watchdog.h"
#include "remote/debug_log.h"
#include "remote/home_dir.h"
#include "remote/process_run.h"
#include "remote/reachability_probe.h"
#include "remote/shell_quote.h"

#include <QFileInfo>
#include <QProcess>


#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace orvane {

namespace {

QString firstExisting(std::initializer_list<const char*> candidates, const char* fallback) {
  for (const char* path : candidates) {
    if (QFileInfo(QString::fromLatin1(path)).isFile()) return QString::fromLatin1(path);
  }
  return QString::fromLatin1(fallback);
}

QString orNone(const std::optional<QString>& value) { return value ? *value : QStringLiteral("<none>"); }

qint64 connectTimeoutSeconds(Millis timeout) { return std::clamp<qint64>(timeout.count() / 1000, 1, 300); }

QStringList commonOptions(Millis timeout, const std::optional<QString>& configPath) {
  QStringList args;
  if (configPath) args << QStringLiteral("-F") << *configPath;
  args << QStringLiteral("-o") << QStringLiteral("BatchMode=yes") << QStringLiteral("-o")
       << QStringLiteral("ConnectTimeout=%1").arg(connectTimeoutSeconds(timeout)) << QStringLiteral("-o")
       << QStringLiteral("StrictHostKeyChecking=accept-new");
  return args;
}

// The error text of a failed exit: the error output, else the output, else "<label> exit N".
QString exitError(const ProcessOutcome& out, const QString& label, const QString& suffix) {
  if (!out.stdErr.isEmpty()) return out.stdErr + suffix;
  if (!out.stdOut.isEmpty()) return out.stdOut + suffix;
  return QStringLiteral("%1 exit %2").arg(label).arg(out.exitCode) + suffix;
}

QByteArray argsForLog(const QStringList& args) { return "[" + args.join(QStringLiteral(", ")).toUtf8() + "]"; }

// Resumes once the child has taken enough of its input, or has ended.
class InputDrained {
 public:
  InputDrained(QProcess& process, qint64 limit) : m_process(process), m_limit(limit) {}
  bool await_ready() const { return m_process.bytesToWrite() <= m_limit || m_process.state() == QProcess::NotRunning; }
  void await_suspend(std::coroutine_handle<> handle) {
    m_handle = handle;
    m_written = QObject::connect(&m_process, &QProcess::bytesWritten, [this](qint64) { check(); });
    m_finished = QObject::connect(&m_process, &QProcess::stateChanged, [this](QProcess::ProcessState) { check(); });
  }
  void await_resume() {}

 private:
  void check() {
    if (!await_ready()) return;
    QObject::disconnect(m_written);
    QObject::disconnect(m_finished);
    resumeLater(m_handle);
  }

  QProcess& m_process;
  qint64 m_limit;
  std::coroutine_handle<> m_handle;
  QMetaObject::Connection m_written;
  QMetaObject::Connection m_finished;
};

constexpr qint64 kMaxPendingInput = 4 * 1024 * 1024;
constexpr int kStreamPipeBytes = 1024 * 1024;

}  // namespace

SshPrograms SshPrograms::locate() {
  return {firstExisting({"/usr/bin/ssh", "/opt/homebrew/bin/ssh"}, "ssh"),
          firstExisting({"/usr/bin/scp", "/opt/homebrew/bin/scp"}, "scp"), QStringLiteral("/bin/zsh")};
}

LocalSshSetup LocalSshSetup::current() {
  LocalSshSetup setup;
  setup.home = resolveHomeDir();
  setup.configPath = sshConfigPath(setup.home);
  return setup;
}

QString LocalSshSetup::contextSuffix(const QString& executable) const {
  return QStringLiteral(" [home=%1, cfg=%2, exe=%3]").arg(orNone(home), orNone(configPath), executable);
}

QString LocalSshSetup::shortContext() const {
  return QStringLiteral(" [home=%1, cfg=%2]").arg(orNone(home), orNone(configPath));
}

QStringList nativeSshBaseArgs(const ResolvedSshTarget& target, Millis timeout,
                              const std::optional<QString>& configPath) {
  QStringList args = commonOptions(timeout, configPath);
  if (target.port > 0) args << QStringLiteral("-p") << QString::number(target.port);
  if (target.identityFile && !target.identityFile->isEmpty()) args << QStringLiteral("-i") << *target.identityFile;
  if (!target.user.isEmpty()) args << QStringLiteral("-l") << target.user;
  return args;
}

QStringList nativeScpArgs(const ResolvedSshTarget& target, const QString& localPath, const QString& remotePath,
                          Millis timeout, const std::optional<QString>& configPath) {
  QStringList args = commonOptions(timeout, configPath);
  if (target.port > 0) args << QStringLiteral("-P") << QString::number(target.port);
  if (target.identityFile && !target.identityFile->isEmpty()) args << QStringLiteral("-i") << *target.identityFile;
  const QString destination = target.host + QLatin1Char(':') + remotePath;
  args << localPath << (target.user.isEmpty() ? destination : target.user + QLatin1Char('@') + destination);
  return args;
}

bool shouldRetryInShell(int exitCode, const QString& stdErr, const QString& stdOut, bool remoteCommand) {
  // Only ssh's own failure to resolve the name: the command then never ran. A remote command's
  // output saying the same (a `ping` of an unknown name) must not run it a second time.
  if (exitCode == 0 || (remoteCommand && exitCode != 255) || !stdOut.trimmed().isEmpty()) return false;
  for (const QString& line : stdErr.split(QLatin1Char('\n'))) {
    if (line.trimmed().startsWith(QLatin1String("ssh: Could not resolve hostname "))) return true;
  }
  return false;
}

QString remoteWriteStreamCommand(const QString& remotePath) {
  const QString dir = remotePath.left(remotePath.lastIndexOf(QLatin1Char('/')));
  // A private directory beside the final name: same file system for the move, and nobody else
  // can reach the partial file.
  return QStringLiteral("set -e; mkdir -p %1; t=$(mktemp -d %2); trap 'rm -rf \"$t\"' EXIT; cat > \"$t/data\"; "
                        "chmod 644 \"$t/data\"; mv -f \"$t/data\" %3")
      .arg(shellQuote(dir), shellQuote(dir + QStringLiteral("/.orvane-upload-XXXXXX")), shellQuote(remotePath));
}

NativeSsh::NativeSsh(std::function<SshPrograms()> programs, Clock& clock)
    : m_programs(std::move(programs)), m_clock(clock) {}

QStringList NativeSsh::sshArgs(const ResolvedSshTarget& target, Millis timeout,
                               const std::optional<QString>& configPath) {
  QStringList args = nativeSshBaseArgs(target, timeout, configPath);
  if (m_multiplexer) args << m_multiplexer->options(target);
  return args;
}

QCoro::Task<SshResult> NativeSsh::run(ResolvedSshTarget target, QString command, Millis timeout,
                                      Millis reachLimit) {
  const LocalSshSetup setup = LocalSshSetup::current();
  const QString executable = m_programs().ssh;
  const bool reach = reachLimit.count() > 0 && !target.probeHost.isEmpty();
  const Millis connectLimit = reach ? Millis((reachLimit.count() + 999) / 1000 * 1000) : timeout;
  const auto attempt = [&](Millis connect) {
    QStringList args = sshArgs(target, connect, setup.configPath);
    args << target.host << command;
    const QByteArray prefix = debugTimestamp() + " _runNativeSsh\n  exe: " + executable.toUtf8() +
                              "\n  args: " + argsForLog(args) + "\n  timeout: " +
                              QByteArray::number(qint64(timeout.count() / 1000)) + "s\n  HOME: " +
                              (setup.home ? setup.home->toUtf8() : QByteArray("null")) + "\n";
    return runWithRetry(executable, args, QStringLiteral("ssh"), setup, timeout, prefix);
  };
  const Outcome first = co_await attempt(connectLimit);
  if (!reach || first.result.success) co_return first.result;
  const int port = target.port > 0 ? target.port : 22;
  const SshConnectFailure failure =
      sshConnectFailure(first.exitCode, first.result.stdOut, first.result.stdErr, target.probeHost, port, connectLimit);
  if (failure.kind == SshConnectFailure::unreachable) co_return SshResult::failed(failure.text);
  // The port answered; sshd is busy (many nodes' handshakes on few CPUs), not gone.
  if (failure.kind == SshConnectFailure::slowBanner) co_return (co_await attempt(timeout)).result;
  // ssh failed in words not read above (LogLevel QUIET in the user's configuration, say): a
  // probe after the failure still tells a dead node from a refusing one.
  if (first.exitCode == 255) {
    if (auto down = co_await probeSshPort(target.probeHost, port, reachLimit))
      co_return SshResult::failed(*down, first.result.stdOut, first.result.stdErr);
  }
  co_return first.result;
}

QCoro::Task<SshResult> NativeSsh::copyTo(ResolvedSshTarget target, QString localPath, QString remotePath,
                                         Millis timeout) {
  const LocalSshSetup setup = LocalSshSetup::current();
  const QString executable = m_programs().scp;
  QStringList args = nativeScpArgs(target, localPath, remotePath, timeout, setup.configPath);
  // scp hands -o options on to its ssh; they go before the two paths.
  if (m_multiplexer) {
    const QStringList mux = m_multiplexer->options(target);
    for (int i = 0; i < mux.size(); ++i) args.insert(args.size() - 2, mux[i]);
  }
  co_return (co_await runWithRetry(executable, args, QStringLiteral("scp"), setup, timeout, std::nullopt)).result;
}

QCoro::Task<NativeSsh::Outcome> NativeSsh::runWithRetry(QString executable, QStringList args, QString label,
                                                        LocalSshSetup setup, Millis timeout,
                                                        std::optional<QByteArray> debugPrefix) {
  const QString suffix = setup.contextSuffix(executable);
  if (debugPrefix) appendDebugBlock(kSshDebugLogPath, *debugPrefix);
  try {
    const ProcessOutcome out = co_await runProcess(executable, args, setup.home, timeout);
    if (debugPrefix) {
      appendDebugBlock(kSshDebugLogPath, "  exitCode: " + QByteArray::number(out.exitCode) + "\n  stdout: " +
                                             out.stdOut.toUtf8() + "\n  stderr: " + out.stdErr.toUtf8() + "\n\n");
    }
    if (out.exitCode == 0) co_return Outcome{SshResult::ok(out.stdOut, out.stdErr), 0};
    if (!shouldRetryInShell(out.exitCode, out.stdErr, out.stdOut, label == QLatin1String("ssh")))
      co_return Outcome{SshResult::failed(exitError(out, label, suffix), out.stdOut, out.stdErr), out.exitCode};

    // Some workstations resolve cluster names only through settings of the login shell.
    QStringList quoted{shellQuote(executable)};
    for (const QString& arg : args) quoted << shellQuote(arg);
    const ProcessOutcome retry = co_await runProcess(
        m_programs().loginShell, {QStringLiteral("-lc"), quoted.join(QLatin1Char(' '))}, setup.home, timeout);
    if (retry.exitCode == 0) co_return Outcome{SshResult::ok(retry.stdOut, retry.stdErr), 0};
    co_return Outcome{SshResult::failed(exitError(retry, label + QStringLiteral("(shell)"), suffix), retry.stdOut,
                                        retry.stdErr),
                      retry.exitCode};
  } catch (const std::exception& e) {
    if (debugPrefix) appendDebugBlock(kSshDebugLogPath, "  EXCEPTION: " + errorText(e).toUtf8() + "\n\n");
    co_return Outcome{SshResult::failed(QStringLiteral("native %1 failed (%2): ").arg(label, executable) +
                                        errorText(e) + setup.shortContext())};
  }
}

QCoro::Task<SshResult> NativeSsh::runStream(ResolvedSshTarget target, QString command,
                                            QCoro::AsyncGenerator<QByteArray> stream, Millis timeout, QString what,
                                            Millis idleLimit) {
  const LocalSshSetup setup = LocalSshSetup::current();
  const QString executable = m_programs().ssh;
  QStringList args = sshArgs(target, timeout, setup.configPath);
  args << target.host << command;
  QProcess process;
  std::optional<IdleWatchdog> watchdog;
  QMetaObject::Connection progress;
  const auto stalled = [&] {
    return SshResult::failed(uploadStalledText(what, target.host, idleLimit) + setup.contextSuffix(executable));
  };
  try {
    // A 1 MiB pipe instead of 64 KiB: each refill costs this process an event-loop round, and
    // a gigabyte in 64 KiB refills cost as much CPU as ssh's own encryption of it. The kernel
    // may refuse the size (pipe-max-size); the default pipe then still works.
#ifdef F_SETPIPE_SZ
    process.setChildProcessModifier([] { ::fcntl(STDIN_FILENO, F_SETPIPE_SZ, kStreamPipeBytes); });
#endif
    co_await startProcess(process, executable, args, setup.home);
    // Killing the child wakes the feed below (its state changes), which then reports the stall.
    watchdog.emplace(m_clock, idleLimit, [&process] { process.kill(); });
    progress = QObject::connect(&process, &QProcess::bytesWritten, [&watchdog](qint64) { watchdog->progress(); });
    auto it = co_await stream.begin();
    while (it != stream.end()) {
      if (process.state() == QProcess::NotRunning) break;  // its exit status tells why
      process.write(*it);
      co_await InputDrained(process, kMaxPendingInput);
      if (watchdog->stalled()) break;
      co_await ++it;
    }
    if (!watchdog->stalled()) co_await InputDrained(process, 0);
    QObject::disconnect(progress);
    watchdog->stop();
    if (watchdog->stalled()) {
      killProcess(process);
      co_return stalled();
    }
    process.closeWriteChannel();
    if (!co_await waitForExit(process, timeout)) {
      killProcess(process);
      co_return SshResult::failed(QStringLiteral("native ssh stream upload timed out after %1s")
                                      .arg(qint64(timeout.count() / 1000)) +
                                  setup.contextSuffix(executable));
    }
    ProcessOutcome out{exitCodeOf(process), QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
                       QString::fromUtf8(process.readAllStandardError()).trimmed()};
    if (out.exitCode == 0) co_return SshResult::ok(out.stdOut, out.stdErr);
    co_return SshResult::failed(exitError(out, QStringLiteral("ssh"), setup.contextSuffix(executable)), out.stdOut,
                                out.stdErr);
  } catch (const std::exception& e) {
    QObject::disconnect(progress);
    if (watchdog) watchdog->stop();
    killProcess(process);
    if (watchdog && watchdog->stalled()) co_return stalled();
    co_return SshResult::failed(QStringLiteral("native ssh stream upload failed (%1): ").arg(executable) +
                                errorText(e) + setup.shortContext());
  }
}

}  // namespace orvane
