#pragma once

#include "remote/ssh_types.h"
#include "support/setup_failure.h"

#include <QString>

#include <memory>

namespace orvane::test {

// A real OpenSSH server on a free loopback port, started once per test program, in its own
// PID and mount namespaces: the "node" sees a private, empty /tmp, /root, /opt and /mnt, so agent
// installs and `pkill` inside tests never touch this machine. Root logs in with the generated
// client key or with a password (a private /etc/shadow copy exists only in that namespace).
// HOME of the test process points at a scratch home whose ~/.ssh/config covers "127.0.0.1"
// (native path); "localhost" has no entry, so a password selects the library path there.
class SshServer {
 public:
  // The running server, or nullptr when it did not start (see unavailableReason()).
  static SshServer* instance();
  static QString unavailableReason();
  // True when this machine cannot run it at all (not root, no namespaces), as opposed to a
  // server that failed to start.
  static bool machineCannotRunIt();

  int port() const { return m_port; }
  QString identityFile() const { return m_dir + QStringLiteral("/client_key"); }
  QString password() const { return QStringLiteral("orvane-test-pw"); }
  QString dir() const { return m_dir; }
  QString home() const { return m_dir + QStringLiteral("/home"); }
  // Programs placed here appear on the node's PATH (/usr/local/bin there).
  QString nodeBinDir() const { return m_dir + QStringLiteral("/node-bin"); }
  // The node's private /tmp, /root, /opt, seen from the test process.
  QString nodePath(const QString& path) const;

  // Key login as root on the native path.
  SshSettings keySettings() const;
  // Password login as root (library path for "localhost").
  SshSettings passwordSettings() const;

  ~SshServer();

 private:
  SshServer() = default;
  void start();
  // Starts the node with sshd on `m_port`; false when sshd lost the port to another process.
  bool launch();
  void stopNode();

  QString m_dir;
  int m_port = 0;
  qint64 m_pid = 0;
  qint64 m_nodePid = 0;
};

}  // namespace orvane::test

// Without a real sshd the test fails under ORVANE_CI=1, or skips loudly (see setup_failure.h).
#define ORVANE_REQUIRE_SSHD()                                                                    \
  do {                                                                                           \
    if (!::orvane::test::SshServer::instance())                                                  \
      ORVANE_FIXTURE_UNAVAILABLE("REAL SSHD TEST",                                               \
                                 ::orvane::test::SshServer::unavailableReason().toStdString(),   \
                                 ::orvane::test::SshServer::machineCannotRunIt());               \
  } while (0)
