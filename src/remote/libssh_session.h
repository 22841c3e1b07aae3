#pragma once

#include "common/clock.h"
#include "remote/ssh_types.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

// One blocking libssh connection. Not thread-safe: use it from one thread at a time
// (the library path runs each step on a worker thread and awaits it).
// Every failure throws SshError with a readable message.
class LibsshSession {
 public:
  struct Exec {
    QByteArray output;  // standard output and error, in arrival order
    int exitStatus = -1;
  };

  // Opens a TCP connection (bounded by `connectTimeout`), checks the host key against
  // `knownHostsFile` (a new host is remembered, a changed key refused), and logs in with
  // the identity file's keys when it has any, else with the password.
  LibsshSession(const ResolvedSshTarget& target, Millis connectTimeout, std::optional<QString> knownHostsFile);
  ~LibsshSession();
  LibsshSession(const LibsshSession&) = delete;
  LibsshSession& operator=(const LibsshSession&) = delete;

  using Deadline = std::chrono::steady_clock::time_point;

  // Runs `command` and collects its output until `deadline`; past it the command is sent
  // SIGTERM, its channel closed, and TimeoutError(limit) raised (`limit` is the caller's
  // time-out, for the message).
  Exec exec(const QString& command, Deadline deadline, Millis limit);
  // The time-out this session was connected with.
  Millis connectTimeout() const { return m_connectTimeout; }
  // The node's host name as given.
  const QString& host() const { return m_host; }

  // Callable from any thread: shuts the connection's socket down, so a call blocked on it
  // (an SFTP write the peer never acknowledges) returns with an error. The session is dead after.
  void abortTransport();

  // SFTP: one session and one open file at a time.
  void sftpOpen();
  // Creates every prefix of `dir` from the root, ignoring errors (existing directories).
  void sftpMkdirRecursive(const QString& dir);
  void sftpCreateFile(const QString& path);  // create, write, truncate
  // `onProgress` is called after every slice the server acknowledged.
  void sftpWrite(const QByteArray& bytes, const std::function<void()>& onProgress = {});
  void sftpCloseFile();
  void sftpDiscard(const QString& path);  // closes the open file and removes it; best effort

 private:
  struct Handles;
  void verifyHostKey(const QString& host, const std::optional<QString>& knownHostsFile);
  void authenticate(const ResolvedSshTarget& target);
  [[noreturn]] void fail(const QString& what) const;
  void closeChannel();

  std::unique_ptr<Handles> m_h;
  Millis m_connectTimeout;
  QString m_host;
  std::atomic<int> m_socket{-1};
};

}  // namespace orvane
