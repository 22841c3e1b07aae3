#pragma once

#include "remote/ssh_types.h"

#include <QString>
#include <QStringList>

#include <chrono>

namespace orvane {

// The OpenSSH master connections of one campaign: every native call to a node goes through one
// master, whose control socket lives in a private 0700 directory made on first use. A master
// lingers `persist` after its last client, so a crashed program leaves none behind for long;
// with zero, the ssh that becomes a master stays in the foreground and ends with its own call.
// A dead master is replaced by the next call (ControlMaster=auto drops a stale socket).
class SshMultiplexer {
 public:
  static constexpr std::chrono::seconds kDefaultPersist{120};

  explicit SshMultiplexer(std::chrono::seconds persist = kDefaultPersist);
  ~SshMultiplexer();
  SshMultiplexer(const SshMultiplexer&) = delete;
  SshMultiplexer& operator=(const SshMultiplexer&) = delete;

  // The options that route a call to `target` through its master; empty when no private
  // directory could be made (every call then opens its own connection).
  QStringList options(const ResolvedSshTarget& target);
  // True when a master for `target` listens on its control socket now.
  bool hasLiveMaster(const ResolvedSshTarget& target) const;
  // For later masters; zero: no lingering, the master is the first call's own ssh (one call per
  // node gains nothing from a master in the background, and forking it there costs CPU).
  void setPersist(std::chrono::seconds persist) { m_persist = persist; }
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

// "/tmp/orvane-ssh-PID-XXXXXX" made with mode 0700, or empty when that fails; the first call of
// a process sweeps stale ones first. The socket path (directory + controlSocketName) stays far
// below the 108-byte limit of a socket name.
QString makePrivateControlDir();
// Removes the empty control directories of this user whose process is gone (killed before it
// could clean up; its masters, once ended, left the directory empty). Never one of another
// user, of a live process, or one with anything in it.
void removeStaleControlDirs();
// 40 hex characters naming the master of a user, host and port (like OpenSSH's %C, but known
// here too, so a live master can be seen without asking ssh).
QString controlSocketName(const ResolvedSshTarget& target);

}  // namespace orvane
