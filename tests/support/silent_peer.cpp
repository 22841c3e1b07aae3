#include "support/silent_peer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace orvane::test {

SilentPort::SilentPort() {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Never accept()ed: the kernel completes the handshakes and queues them.
  if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_fd, 64) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot open a silent loopback port");
  m_port = ntohs(address.sin_port);
}

SilentPort::~SilentPort() {
  if (m_fd >= 0) ::close(m_fd);
}

FreezableProxy::FreezableProxy(int targetPort) : m_targetPort(targetPort) {
  QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
  if (!m_server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot open a proxy port");
}

FreezableProxy::~FreezableProxy() {
  m_server.close();
  for (auto& pair : m_pairs) {
    pair->client->disconnect();
    if (pair->upstream) pair->upstream->disconnect();
  }
}

void FreezableProxy::accept() {
  while (QTcpSocket* socket = m_server.nextPendingConnection()) {
    auto pair = std::make_unique<Pair>();
    pair->client.reset(socket);
    socket->setParent(nullptr);
    if (m_frozen) {
      m_pairs.push_back(std::move(pair));
      continue;
    }
    pair->upstream = std::make_unique<QTcpSocket>();
    Pair* p = pair.get();
    QObject::connect(p->client.get(), &QTcpSocket::readyRead, [this, p] { pump(*p); });
    QObject::connect(p->upstream.get(), &QTcpSocket::readyRead, [this, p] { pump(*p); });
    QObject::connect(p->upstream.get(), &QTcpSocket::connected, [this, p] { pump(*p); });
    QObject::connect(p->client.get(), &QTcpSocket::disconnected, [this, p] {
      if (!m_frozen) p->upstream->disconnectFromHost();
    });
    QObject::connect(p->upstream.get(), &QTcpSocket::disconnected, [this, p] {
      if (!m_frozen) p->client->disconnectFromHost();
    });
    p->upstream->connectToHost(QHostAddress::LocalHost, quint16(m_targetPort));
    m_pairs.push_back(std::move(pair));
  }
}

void FreezableProxy::pump(Pair& pair) {
  if (m_frozen || pair.upstream->state() != QAbstractSocket::ConnectedState) return;
  if (pair.client->bytesAvailable() > 0) pair.upstream->write(pair.client->readAll());
  if (pair.upstream->bytesAvailable() > 0) pair.client->write(pair.upstream->readAll());
}

}  // namespace orvane::test
