#pragma once

#include "common/clock.h"
#include "remote/native_ssh.h"
#include "remote/ssh_types.h"

#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

class QProcess;

namespace orvane {

// Local port forwards to the agent port of nodes, one per host text, kept alive between calls.
// With master connection options the forward is added to the node's master, and a light
// session (`cat` reading our open pipe) keeps that master from timing out while the tunnel is
// registered; without them each tunnel is its own ssh connection.
class TunnelRegistry {
 public:
  explicit TunnelRegistry(Clock& clock);
  ~TunnelRegistry();

  // The local port of a working tunnel for `key`, reusing a live one; throws StateError when
  // the ssh child exits during its start-up check.
  QCoro::Task<int> setup(QString key, ResolvedSshTarget target, SshPrograms programs, int remotePort,
                         QStringList muxOptions = {});
  // Terminates every tunnel process without waiting and forgets them; `cancelForwards`: also
  // drops their forwards from the masters (not needed when the masters close next).
  void teardown(bool cancelForwards = true);

  int count() const { return m_ports.size(); }

 private:
  QCoro::Task<std::optional<int>> reusablePort(QString key);

  Clock& m_clock;
  QHash<QString, QProcess*> m_processes;  // owned
  QHash<QString, int> m_ports;
  QHash<QString, QStringList> m_cancels;  // ssh arguments that drop a forward from its master
  QString m_ssh;
};

// True when the process does not report its exit within 100 ms.
QCoro::Task<bool> isProcessAlive(QProcess* process);
// True when a TCP connection to 127.0.0.1:port opens within 800 ms.
QCoro::Task<bool> isTunnelUsable(int port);
// A port the system assigns on the IPv4 loopback address, released again.
int pickFreeLoopbackPort();

}  // namespace orvane
