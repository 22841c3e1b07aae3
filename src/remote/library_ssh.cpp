#include "remote/library_ssh.h"

#include "common/errors.h"
#include "remote/home_dir.h"
#include "remote/shell_quote.h"

namespace orvane {

QThreadPool& detail::librarySshThreads() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;  // never destroyed: workers may still be blocked at exit
    p->setMaxThreadCount(kLibrarySshThreads);
    return p;
  }();
  return *pool;
}

}  // namespace orvane

namespace orvane::library_ssh {

namespace {

using SteadyClock = std::chrono::steady_clock;

QCoro::Task<LibsshSession::Exec> execUntil(Session session, QString command, SteadyClock::time_point deadline,
                                           Millis limit) {
  co_return co_await offThread([session, command, deadline, limit] { return session->exec(command, deadline, limit); });
}

}  // namespace

QCoro::Task<Session> connect(ResolvedSshTarget target, Millis timeout) {
  const auto home = resolveHomeDir();
  std::optional<QString> knownHosts;
  if (home && !home->isEmpty()) knownHosts = *home + QStringLiteral("/.ssh/known_hosts");
  co_return co_await offThread(
      [target, timeout, knownHosts] { return std::make_shared<LibsshSession>(target, timeout, knownHosts); });
}

QCoro::Task<LibsshSession::Exec> exec(Session session, QString command, std::optional<Millis> limit) {
  // The deadline starts here, on the caller's side: time spent queued for a thread counts.
  const Millis effective = limit.value_or(session->connectTimeout());
  co_return co_await execUntil(session, command, SteadyClock::now() + effective, effective);
}

QCoro::Task<bool> writeFile(Session session, QString path, QCoro::AsyncGenerator<QByteArray> stream) {
  // Written beside the final name and moved over it once complete, so a broken upload never
  // leaves a partial file where a later presence check would count it.
  const QString dir = path.left(path.lastIndexOf(QLatin1Char('/')));
  const QString partial = path + QStringLiteral(".partial");
  co_await offThread([session, dir, partial] {
    session->sftpOpen();
    session->sftpMkdirRecursive(dir);
    session->sftpCreateFile(partial);
    return true;
  });
  std::exception_ptr failure;
  try {
    auto it = co_await stream.begin();
    while (it != stream.end()) {
      QByteArray chunk = std::move(*it);
      co_await offThread([session, chunk] {
        session->sftpWrite(chunk);
        return true;
      });
      co_await ++it;
    }
    co_await offThread([session] {
      session->sftpCloseFile();
      return true;
    });
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await offThread([session, partial] {
      session->sftpDiscard(partial);
      return true;
    });
    std::rethrow_exception(failure);
  }
  const LibsshSession::Exec moved =
      co_await exec(session, QStringLiteral("mv -f %1 %2").arg(shellQuote(partial), shellQuote(path)));
  if (moved.exitStatus != 0)
    throw SshError(QStringLiteral("cannot move the upload into place at %1: %2")
                          .arg(path, QString::fromUtf8(moved.output).trimmed()));
  co_return true;
}

SshResult commandResult(const LibsshSession::Exec& exec) {
  const QString output = QString::fromUtf8(exec.output).trimmed();
  if (exec.exitStatus == 0) return SshResult::ok(output);
  return SshResult::failed(output.isEmpty() ? QStringLiteral("ssh exit %1").arg(exec.exitStatus) : output, output);
}

QCoro::Task<SshResult> run(ResolvedSshTarget target, QString command, Millis timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  try {
    Session session = co_await connect(target, timeout);
    co_return commandResult(co_await execUntil(session, command, deadline, timeout));
  } catch (const std::exception& e) {
    co_return SshResult::failed(errorText(e));
  }
}

}  // namespace orvane::library_ssh
