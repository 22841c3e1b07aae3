#include "remote/library_ssh.h"

#include "common/errors.h"
#include "common/idle_watchdog.h"
#include "remote/home_dir.h"
#include "remote/shell_quote.h"

#include <QCoreApplication>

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

namespace {

// A worker thread's progress, passed to the watchdog on the event loop: at most one call
// queued at a time, however many slices go by.
std::function<void()> progressFromWorker(std::weak_ptr<IdleWatchdog> watchdog) {
  auto queued = std::make_shared<std::atomic<bool>>(false);
  return [watchdog, queued] {
    if (queued->exchange(true)) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [watchdog, queued] {
          queued->store(false);
          if (auto w = watchdog.lock()) w->progress();
        },
        Qt::QueuedConnection);
  };
}

}  // namespace

QCoro::Task<bool> writeFile(Session session, QString path, QCoro::AsyncGenerator<QByteArray> stream, QString what,
                            Clock& clock, Millis idleLimit) {
  // Written beside the final name and moved over it once complete, so a broken upload never
  // leaves a partial file where a later presence check would count it.
  const QString dir = path.left(path.lastIndexOf(QLatin1Char('/')));
  const QString partial = path + QStringLiteral(".partial");
  // A stalled node leaves the worker blocked in the library: shutting the socket down frees it.
  auto watchdog = std::make_shared<IdleWatchdog>(clock, idleLimit, [session] { session->abortTransport(); });
  const std::function<void()> onProgress = progressFromWorker(watchdog);
  std::exception_ptr failure;
  bool opened = false;
  try {
    co_await offThread([session, dir, partial] {
      session->sftpOpen();
      session->sftpMkdirRecursive(dir);
      session->sftpCreateFile(partial);
      return true;
    });
    opened = true;
    watchdog->progress();
    auto it = co_await stream.begin();
    while (it != stream.end()) {
      QByteArray chunk = std::move(*it);
      co_await offThread([session, chunk, onProgress] {
        session->sftpWrite(chunk, onProgress);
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
  watchdog->stop();
  if (failure && opened) {
    co_await offThread([session, partial] {
      session->sftpDiscard(partial);
      return true;
    });
  }
  if (watchdog->stalled()) throw SshError(uploadStalledText(what, session->host(), idleLimit));
  if (failure) std::rethrow_exception(failure);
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
