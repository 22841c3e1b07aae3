#pragma once

#include <QString>

#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace orvane::test {

// A loopback port whose connections complete and then hear nothing, ever: a stopped process
// whose listening socket the kernel still serves (its backlog), as a SIGSTOPped agent is.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  int port() const { return m_port; }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_port); }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// Forwards a loopback port to another one, both ways, until frozen: from then on, bytes in
// either direction are held and new connections are accepted and left unanswered. Runs on the
// event loop of the thread that made it.
class FreezableProxy {
 public:
  explicit FreezableProxy(int targetPort);
  ~FreezableProxy();

  int port() const { return int(m_server.serverPort()); }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port()); }
  void freeze() { m_frozen = true; }

 private:
  struct Pair {
    std::unique_ptr<QTcpSocket> client;
    std::unique_ptr<QTcpSocket> upstream;
  };
  void accept();
  void pump(Pair& pair);

  int m_targetPort;
  bool m_frozen = false;
  QTcpServer m_server;
  std::vector<std::unique_ptr<Pair>> m_pairs;
};

}  // namespace orvane::test
