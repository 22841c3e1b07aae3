#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

namespace orvane {

// The OpenSSH master connections of one campaign: every native call to a node goes through one
// master, whose control socket lives in a private 0700 directory made on first use. A master
// lingers `persist` after its last client, so a crashed program leaves none behind for long.
// A dead master is replaced by the next call (ControlMaster=auto drops a stale socket).
class SshMultiplexer {
 public:
  static constexpr std::chrono::seconds kDefaultPersist{120};

  explicit SshMultiplexer(std::chrono::seconds persist = kDefaultPersist);
  ~SshMultiplexer();
  SshMultiplexer(const SshMultiplexer&) = delete;
  SshMultiplexer& operator=(const SshMultiplexer&) = delete;

  // The options that route a call through its node's master; empty when no private directory
  // could be made (every call then opens its own connection).
  QStringList options();
  // The private directory, empty before the first call.
  QString directory() const { return m_dir; }
  // Control sockets present now, one per live (or just killed) master.
  QStringList sockets() const;

  // Asks every master to exit and removes the directory; waits at most about two seconds.
  // Later calls make a fresh directory.
  void closeAll();

 private:
  std::chrono::seconds m_persist;
  QString m_dir;
  bool m_failed = false;
};

// "/tmp/orvane-ssh-XXXXXX" made with mode 0700, or empty when that fails. The socket path
// (directory + 40 hex characters of %C) stays far below the 108-byte limit of a socket name.
QString makePrivateControlDir();

}  // namespace orvane
