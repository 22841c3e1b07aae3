#include "remote/reachability_probe.h"

#include <QTcpSocket>

#include <QCoro/QCoroAbstractSocket>

namespace orvane {

namespace {

QString seconds(Millis limit) {
  const qint64 ms = limit.count();
  return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(double(ms) / 1000.0, 'f', 1);
}

}  // namespace

QCoro::Task<std::optional<QString>> probeSshPort(QString host, int port, Millis limit) {
  QTcpSocket socket;
  socket.connectToHost(host, static_cast<quint16>(port));
  bool connected = co_await qCoro(socket).waitForConnected(limit);
  // A busy event loop may see the limit's timer before the finished connect: look once more.
  if (!connected && socket.state() == QAbstractSocket::ConnectingState) connected = socket.waitForConnected(0);
  const QString where = QStringLiteral("%1:%2").arg(host).arg(port);
  if (connected) {
    socket.abort();
    co_return std::nullopt;
  }
  const QAbstractSocket::SocketError error = socket.error();
  const QAbstractSocket::SocketState state = socket.state();
  const QString detail = socket.errorString().toLower();
  socket.abort();
  if (state == QAbstractSocket::HostLookupState || error == QAbstractSocket::HostNotFoundError) co_return std::nullopt;
  if (error == QAbstractSocket::ConnectionRefusedError)
    co_return where + QStringLiteral(": Connection refused (TCP connect: the node answers, nothing accepts SSH on that port)");
  if (state == QAbstractSocket::ConnectingState || error == QAbstractSocket::SocketTimeoutError ||
      error == QAbstractSocket::UnknownSocketError) {
    co_return where + QStringLiteral(" unreachable: no answer within %1 s (TCP connect; node or its network down)")
                          .arg(seconds(limit));
  }
  // EHOSTUNREACH, ENETUNREACH: the local stack or a router said so at once.
  if (error == QAbstractSocket::NetworkError)
    co_return where + QStringLiteral(" unreachable: no route (TCP connect: %1)").arg(detail);
  co_return where + QStringLiteral(" unreachable: %1 (TCP connect)").arg(detail);
}

}  // namespace orvane
