#include "remote/reachability_probe.h"

#include <QTcpSocket>

#include <QCoro/QCoroAbstractSocket>

namespace orvane {

namespace {

QString seconds(Millis limit) {
  const qint64 ms = limit.count();
  return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(double(ms) / 1000.0, 'f', 1);
}

QString refusedText(const QString& where) {
  return where + QStringLiteral(": Connection refused (TCP connect: the node answers, nothing accepts SSH on that port)");
}

QString noAnswerText(const QString& where, Millis limit) {
  return where + QStringLiteral(" unreachable: no answer within %1 s (TCP connect; node or its network down)")
                     .arg(seconds(limit));
}

QString noRouteText(const QString& where, const QString& detail) {
  return where + QStringLiteral(" unreachable: no route (TCP connect: %1)").arg(detail);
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
  if (error == QAbstractSocket::ConnectionRefusedError) co_return refusedText(where);
  if (state == QAbstractSocket::ConnectingState || error == QAbstractSocket::SocketTimeoutError ||
      error == QAbstractSocket::UnknownSocketError) {
    co_return noAnswerText(where, limit);
  }
  // EHOSTUNREACH, ENETUNREACH: the local stack or a router said so at once.
  if (error == QAbstractSocket::NetworkError) co_return noRouteText(where, detail);
  co_return where + QStringLiteral(" unreachable: %1 (TCP connect)").arg(detail);
}

SshConnectFailure sshConnectFailure(int exitCode, const QString& stdOut, const QString& stdErr, const QString& host,
                                    int port, Millis limit) {
  // ssh ends with 255 on its own errors; any other code, or any output, is the remote command's.
  if (exitCode != 255 || !stdOut.trimmed().isEmpty()) return {};
  const QString where = QStringLiteral("%1:%2").arg(host).arg(port);
  const QString prefix = QStringLiteral("ssh: connect to host %1 port %2: ").arg(host).arg(port);
  SshConnectFailure found;
  bool banner = false;    // ssh says both when sshd sent no banner in time
  bool timedOut = false;
  for (const QString& line : stdErr.split(QLatin1Char('\n'))) {
    const QString text = line.trimmed();
    if (text.isEmpty() || text.startsWith(QLatin1String("Warning: "))) continue;
    if (text == QLatin1String("Connection timed out during banner exchange")) {
      banner = true;
      continue;
    }
    if (text.startsWith(QLatin1String("Connection to ")) && text.endsWith(QLatin1String(" timed out"))) {
      timedOut = true;
      continue;
    }
    // Any other line may be the remote command's: nothing is read from this output.
    if (!text.startsWith(prefix) || found.kind != SshConnectFailure::none) return {};
    // ssh leaves LC_MESSAGES alone, so these are the C library's English texts.
    const QString reason = text.mid(prefix.size());
    if (reason == QLatin1String("Connection timed out"))
      found = {SshConnectFailure::unreachable, noAnswerText(where, limit)};
    else if (reason == QLatin1String("Connection refused"))
      found = {SshConnectFailure::unreachable, refusedText(where)};
    else if (reason == QLatin1String("No route to host"))
      found = {SshConnectFailure::unreachable, noRouteText(where, QStringLiteral("host unreachable"))};
    else if (reason == QLatin1String("Network is unreachable"))
      found = {SshConnectFailure::unreachable, noRouteText(where, QStringLiteral("network unreachable"))};
    else
      return {};
  }
  if (found.kind != SshConnectFailure::none) return banner || timedOut ? SshConnectFailure{} : found;
  return banner && timedOut ? SshConnectFailure{SshConnectFailure::slowBanner, {}} : SshConnectFailure{};
}

}  // namespace orvane
