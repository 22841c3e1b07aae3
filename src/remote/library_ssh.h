#pragma once

#include "common/clock.h"
#include "remote/libssh_session.h"
#include "remote/ssh_types.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <type_traits>

namespace orvane {

namespace detail {
template <typename R>
struct ThreadOutcome {
  std::optional<R> value;
  std::exception_ptr error;
};

// The SSH library's own threads, apart from Qt's global pool, so that slow remote commands
// cannot starve other users of that pool (and their count fits many nodes at once).
inline constexpr int kLibrarySshThreads = 16;
QThreadPool& librarySshThreads();
}  // namespace detail

// Runs blocking work on a thread of the SSH library's pool and awaits it; its exception is
// rethrown here. The work must not touch QObjects.
template <typename F, typename R = std::invoke_result_t<F>>
QCoro::Task<R> offThread(F work) {
  auto future = QtConcurrent::run(&detail::librarySshThreads(), [work = std::move(work)]() mutable {
    detail::ThreadOutcome<R> outcome;
    try {
      outcome.value.emplace(work());
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  });
  detail::ThreadOutcome<R> outcome = co_await future;
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return std::move(*outcome.value);
}

// The in-process SSH library path (password logins without an ~/.ssh/config entry).
namespace library_ssh {

using Session = std::shared_ptr<LibsshSession>;

// Known hosts: the workstation user's ~/.ssh/known_hosts, as OpenSSH uses.
QCoro::Task<Session> connect(ResolvedSshTarget target, Millis timeout);
// Runs `command`; raises TimeoutError when it has not finished within `limit`, counted from
// this call (default: the time-out the session was connected with).
QCoro::Task<LibsshSession::Exec> exec(Session session, QString command, std::optional<Millis> limit = std::nullopt);
// Creates the parent directories and writes the stream to `path` (create, write, truncate).
// Raises SshError "upload of <what> to <host> stalled: ..." when the node acknowledges nothing
// for `idleLimit`; the session is dead then.
QCoro::Task<bool> writeFile(Session session, QString path, QCoro::AsyncGenerator<QByteArray> stream, QString what,
                            Clock& clock = systemClock(), Millis idleLimit = kUploadIdleLimit);

// A finished command as a result: output decoded and trimmed; a non-zero exit status fails.
SshResult commandResult(const LibsshSession::Exec& exec);

// Connect and run within `timeout` in all, decode, trim, close; any error (a time-out too)
// becomes a failed result.
QCoro::Task<SshResult> run(ResolvedSshTarget target, QString command, Millis timeout);

}  // namespace library_ssh

}  // namespace orvane
