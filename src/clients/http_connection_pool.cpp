#include "clients/http_connection_pool.h"

#include "common/errors.h"
#include "common/process_limits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>

#include <algorithm>
#include <coroutine>

namespace orvane {

// The descriptor check before a round counts on this cap.
static_assert(HttpConnectionPool::kMaxConnectionsPerHost <= kDescriptorsPerAgent);

namespace detail {

// One request and what has been read of its response.
struct PooledExchange {
  enum class Phase { head, sized, chunkSize, chunkData, chunkEnd, trailers, untilClose, done };

  HttpConnectionPool* pool = nullptr;
  QPointer<QObject> context;  // the pool's: its end drops the resumption of whoever still waits
  QByteArray key;  // host:port
  QString host;
  quint16 port = 0;
  QByteArray verb;
  QByteArray wire;  // the whole request as sent
  bool resent = false;
  PooledConnection* connection = nullptr;

  Phase phase = Phase::head;
  bool anyByte = false;
  bool keepAlive = true;
  qint64 remaining = 0;  // of a sized body or the current chunk
  int status = 0;
  QByteArray body;

  bool finished = false;
  HttpResponse response;
  std::exception_ptr error;
  std::coroutine_handle<> waiter;

  void resetParse() {
    phase = Phase::head;
    anyByte = false;
    keepAlive = true;
    remaining = 0;
    status = 0;
    body.clear();
  }
};

struct PooledConnection {
  QTcpSocket* socket = nullptr;
  QByteArray key;
  QByteArray buffer;
  std::shared_ptr<PooledExchange> current;
  QElapsedTimer idleSince;
  bool dead = false;
};

}  // namespace detail

using detail::PooledConnection;
using detail::PooledExchange;

namespace {

using Phase = PooledExchange::Phase;

// Resumes the waiting request from the event loop, never inside the socket signal that ended it.
void finish(const std::shared_ptr<PooledExchange>& exchange) {
  if (exchange->finished) return;
  exchange->finished = true;
  exchange->connection = nullptr;
  if (!exchange->waiter || !exchange->context) return;
  QMetaObject::invokeMethod(
      exchange->context,
      [exchange] {
        if (auto h = std::exchange(exchange->waiter, {})) h.resume();
      },
      Qt::QueuedConnection);
}

void fail(const std::shared_ptr<PooledExchange>& exchange, std::exception_ptr error) {
  exchange->error = std::move(error);
  finish(exchange);
}

struct ExchangeDone {
  std::shared_ptr<PooledExchange> exchange;
  bool await_ready() const noexcept { return exchange->finished; }
  void await_suspend(std::coroutine_handle<> h) { exchange->waiter = h; }
  void await_resume() const noexcept {}
};

QByteArray requestTarget(const QUrl& url) {
  QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
  if (target.isEmpty()) target = "/";
  if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
  return target;
}

QByteArray hostHeader(const QUrl& url) {
  QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
  if (host.contains(':')) host = '[' + host + ']';
  if (url.port(80) != 80) host += ':' + QByteArray::number(url.port());
  return host;
}

bool headerIs(const QByteArray& value, const char* token) {
  for (const QByteArray& part : value.split(','))
    if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Written at once: a request fits the socket's send buffer, and Qt would otherwise arm a write
// notifier and wait for another turn of the loop to send it.
void sendWire(PooledConnection& c, const QByteArray& wire) {
  c.socket->write(wire);
  c.socket->flush();
}

[[noreturn]] void protocolError(const QString& what) { throw NetworkError(QStringLiteral("Bad HTTP response: ") + what); }

void appendBody(PooledExchange& ex, const char* data, qsizetype size) {
  if (ex.body.size() + size > kMaxReplyBodyBytes)
    throw FormatError(QStringLiteral("Response body is too large (more than %1 MiB)").arg(kMaxReplyBodyBytes >> 20));
  ex.body.append(data, size);
}

// Parses the status line and headers at the front of `buffer`; false while incomplete.
bool parseHead(PooledExchange& ex, QByteArray& buffer) {
  const qsizetype end = buffer.indexOf("\r\n\r\n");
  if (end < 0) {
    if (buffer.size() > HttpConnectionPool::kMaxHeaderBytes) protocolError(QStringLiteral("header too large"));
    return false;
  }
  const QList<QByteArray> lines = buffer.left(end).split('\n');
  buffer.remove(0, end + 4);
  const QByteArray statusLine = lines.first().trimmed();
  // "HTTP/1.1 200 OK"
  const QList<QByteArray> parts = statusLine.split(' ');
  bool ok = false;
  const int status = parts.size() >= 2 ? parts[1].toInt(&ok) : 0;
  if (!statusLine.startsWith("HTTP/1.") || !ok || status < 100 || status > 999)
    protocolError(QStringLiteral("status line \"%1\"").arg(QString::fromLatin1(statusLine.left(80))));
  const bool http10 = statusLine.startsWith("HTTP/1.0");
  ex.keepAlive = !http10;
  qint64 length = -1;
  bool chunked = false;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
      length = value.toLongLong(&ok);
      if (!ok || length < 0) protocolError(QStringLiteral("Content-Length \"%1\"").arg(QString::fromLatin1(value)));
    } else if (name == "transfer-encoding") {
      chunked = headerIs(value, "chunked");
    } else if (name == "connection") {
      if (headerIs(value, "close")) ex.keepAlive = false;
      else if (headerIs(value, "keep-alive")) ex.keepAlive = true;
    }
  }
  if (status < 200) {  // interim answers (100 Continue) precede the real one
    ex.resetParse();
    ex.anyByte = true;
    return true;
  }
  ex.status = status;
  if (ex.verb == "HEAD" || status == 204 || status == 304) {
    ex.phase = Phase::done;
  } else if (chunked) {
    ex.phase = Phase::chunkSize;
  } else if (length >= 0) {
    if (length > kMaxReplyBodyBytes)
      throw FormatError(QStringLiteral("Response body is too large (more than %1 MiB)").arg(kMaxReplyBodyBytes >> 20));
    ex.remaining = length;
    ex.phase = length == 0 ? Phase::done : Phase::sized;
    ex.body.reserve(qsizetype(length));
  } else {
    ex.phase = Phase::untilClose;
    ex.keepAlive = false;
  }
  return true;
}

// Consumes what it can of `buffer`; true once the response is complete.
bool parse(PooledExchange& ex, QByteArray& buffer) {
  for (;;) {
    switch (ex.phase) {
      case Phase::head:
        if (!parseHead(ex, buffer)) return false;
        break;
      case Phase::sized:
      case Phase::chunkData: {
        const qsizetype take = qsizetype(std::min<qint64>(ex.remaining, buffer.size()));
        if (take == 0) return false;
        appendBody(ex, buffer.constData(), take);
        buffer.remove(0, take);
        ex.remaining -= take;
        if (ex.remaining > 0) return false;
        ex.phase = ex.phase == Phase::sized ? Phase::done : Phase::chunkEnd;
        break;
      }
      case Phase::chunkEnd:
        if (buffer.size() < 2) return false;
        if (!buffer.startsWith("\r\n")) protocolError(QStringLiteral("chunk without its line end"));
        buffer.remove(0, 2);
        ex.phase = Phase::chunkSize;
        break;
      case Phase::chunkSize: {
        const qsizetype eol = buffer.indexOf("\r\n");
        if (eol < 0) {
          if (buffer.size() > 1024) protocolError(QStringLiteral("chunk size line too long"));
          return false;
        }
        QByteArray sizeText = buffer.left(eol);
        if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0) sizeText.truncate(semi);
        bool ok = false;
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) protocolError(QStringLiteral("chunk size"));
        buffer.remove(0, eol + 2);
        if (size > kMaxReplyBodyBytes)
          throw FormatError(QStringLiteral("Response body is too large (more than %1 MiB)").arg(kMaxReplyBodyBytes >> 20));
        ex.remaining = size;
        ex.phase = size == 0 ? Phase::trailers : Phase::chunkData;
        break;
      }
      case Phase::trailers: {
        const qsizetype eol = buffer.indexOf("\r\n");
        if (eol < 0) return false;
        buffer.remove(0, eol + 2);
        if (eol == 0) ex.phase = Phase::done;
        break;
      }
      case Phase::untilClose:
        appendBody(ex, buffer.constData(), buffer.size());
        buffer.clear();
        return false;
      case Phase::done:
        return true;
    }
  }
}

}  // namespace

HttpConnectionPool::HttpConnectionPool() : m_context(std::make_unique<QObject>()) {}

// Like a network manager that goes away with its replies: whoever still waits is never resumed,
// since what it would return to may be gone with the pool's owner.
HttpConnectionPool::~HttpConnectionPool() {
  const auto closed = std::make_exception_ptr(NetworkError(QStringLiteral("HTTP client is closed")));
  auto drop = [&closed](const std::shared_ptr<PooledExchange>& exchange) {
    exchange->pool = nullptr;
    exchange->context = nullptr;
    exchange->error = closed;
    exchange->finished = true;
    exchange->waiter = {};
  };
  for (Host& host : m_hosts)
    for (auto& exchange : host.queued) drop(exchange);
  for (auto& connection : m_connections) {
    connection->socket->disconnect();
    if (auto exchange = std::move(connection->current)) drop(exchange);
    connection->socket->abort();
    delete connection->socket;
  }
}

int HttpConnectionPool::openConnections() const { return int(m_connections.size()); }

QCoro::Task<HttpResponse> HttpConnectionPool::send(QUrl url, QByteArray verb, RawHeaders headers, QByteArray body,
                                                   Clock& clock, std::optional<Millis> timeout, bool final) {
  auto exchange = std::make_shared<PooledExchange>();
  exchange->pool = this;
  exchange->context = m_context.get();
  exchange->resent = final;
  exchange->host = url.host();
  exchange->port = quint16(url.port(80));
  exchange->key = url.host(QUrl::FullyEncoded).toLatin1() + ':' + QByteArray::number(exchange->port);
  exchange->verb = verb;
  QByteArray& wire = exchange->wire;
  wire.reserve(256 + body.size());
  wire += verb + ' ' + requestTarget(url) + " HTTP/1.1\r\nHost: " + hostHeader(url) + "\r\n";
  for (const auto& [name, value] : headers) wire += name + ": " + value + "\r\n";
  if (!body.isEmpty() || verb == "POST" || verb == "PUT") wire += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  wire += "\r\n";
  wire += body;

  bool timedOut = false;
  std::unique_ptr<Clock::Ticket> deadline;
  if (timeout) {
    std::weak_ptr<PooledExchange> weak = exchange;
    deadline = clock.schedule(*timeout, [weak, &timedOut] {
      auto ex = weak.lock();
      if (!ex || ex->finished) return;
      timedOut = true;
      if (ex->pool) ex->pool->cancel(ex);
      finish(ex);
    });
  }
  submit(exchange);
  co_await ExchangeDone{exchange};
  deadline.reset();
  if (timedOut) throw TimeoutError(std::chrono::duration_cast<std::chrono::microseconds>(*timeout));
  if (exchange->error) std::rethrow_exception(exchange->error);
  co_return std::move(exchange->response);
}

void HttpConnectionPool::submit(const std::shared_ptr<PooledExchange>& exchange) {
  Host& host = m_hosts[exchange->key];
  if (host.busy < kMaxConnectionsPerHost)
    dispatch(exchange, host, false);
  else
    host.queued.push_back(exchange);
}

PooledConnection* HttpConnectionPool::takeIdle(Host& host) {
  while (!host.idle.empty()) {
    PooledConnection* c = host.idle.back();
    host.idle.pop_back();
    if (c->socket->state() == QAbstractSocket::ConnectedState && c->idleSince.elapsed() < kIdleReuseLimit.count())
      return c;
    destroy(c);
  }
  return nullptr;
}

void HttpConnectionPool::dispatch(const std::shared_ptr<PooledExchange>& exchange, Host& host, bool fresh) {
  PooledConnection* connection = fresh ? nullptr : takeIdle(host);
  const bool opening = !connection;
  if (opening) connection = open(*exchange);
  ++host.busy;
  connection->current = exchange;
  exchange->connection = connection;
  exchange->resetParse();
  // Attached first: Qt may report a failure (no route, no descriptor left) from inside
  // connectToHost, and onClosed must find the request there to fail it.
  if (opening)
    connection->socket->connectToHost(exchange->host, exchange->port);
  else
    sendWire(*connection, exchange->wire);
}

PooledConnection* HttpConnectionPool::open(const PooledExchange& exchange) {
  auto owned = std::make_unique<PooledConnection>();
  PooledConnection* c = owned.get();
  c->key = exchange.key;
  c->socket = new QTcpSocket;
  QTcpSocket* socket = c->socket;
  QObject::connect(socket, &QTcpSocket::connected, socket, [c] {
    c->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (c->current) sendWire(*c, c->current->wire);
  });
  QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, c] { onReadable(c); });
  QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [this, c] { onClosed(c, true); });
  QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, c] { onClosed(c, false); });
  m_connections.push_back(std::move(owned));
  return c;
}

void HttpConnectionPool::onReadable(PooledConnection* c) {
  c->buffer += c->socket->readAll();
  auto exchange = c->current;
  if (!exchange) {
    // An idle connection has nothing to say; whatever it sends makes it unusable.
    Host& host = m_hosts[c->key];
    host.idle.erase(std::remove(host.idle.begin(), host.idle.end(), c), host.idle.end());
    destroy(c);
    return;
  }
  exchange->anyByte = exchange->anyByte || !c->buffer.isEmpty();
  bool complete = false;
  try {
    complete = parse(*exchange, c->buffer);
  } catch (...) {
    c->current.reset();
    release(c, false);
    fail(exchange, std::current_exception());
    return;
  }
  if (!complete) return;
  exchange->response = HttpResponse{exchange->status, std::move(exchange->body)};
  c->current.reset();
  // Bytes beyond the response mean a confused peer: never reuse such a connection.
  release(c, exchange->keepAlive && c->buffer.isEmpty());
  finish(exchange);
}

void HttpConnectionPool::onClosed(PooledConnection* c, bool isError) {
  if (c->dead) return;
  c->dead = true;
  if (c->socket->bytesAvailable() > 0) c->buffer += c->socket->readAll();
  auto exchange = std::move(c->current);
  const QString reason = c->socket->errorString();
  const bool peerClosed = !isError || c->socket->error() == QAbstractSocket::RemoteHostClosedError;
  Host& host = m_hosts[c->key];
  if (!exchange) {
    host.idle.erase(std::remove(host.idle.begin(), host.idle.end(), c), host.idle.end());
    destroy(c);
    return;
  }
  --host.busy;
  destroy(c);  // freed after this turn: its buffer is still read below

  exchange->anyByte = exchange->anyByte || !c->buffer.isEmpty();
  try {
    if (exchange->phase != Phase::done) parse(*exchange, c->buffer);
  } catch (...) {
    fail(exchange, std::current_exception());
    pump(exchange->key);
    return;
  }
  // A body delimited by the close is whole only when the peer closed; an error may have cut it.
  if (exchange->phase == Phase::done || (exchange->phase == Phase::untilClose && peerClosed)) {
    exchange->response = HttpResponse{exchange->status, std::move(exchange->body)};
    finish(exchange);
    pump(exchange->key);
    return;
  }
  if (peerClosed && !exchange->anyByte && !exchange->resent) {
    // A kept-alive connection the server was closing, or a fresh one it dropped: once more.
    exchange->resent = true;
    dispatch(exchange, host, true);
    return;
  }
  if (exchange->phase == Phase::head)
    fail(exchange, std::make_exception_ptr(NetworkError(
                       peerClosed ? QStringLiteral("Connection closed before full header was received") : reason,
                       peerClosed && !exchange->anyByte)));
  else
    fail(exchange, std::make_exception_ptr(NetworkError(
                       (peerClosed ? QStringLiteral("connection closed") : reason) +
                       QStringLiteral(" after %1 bytes of the body").arg(exchange->body.size()))));
  pump(exchange->key);
}

void HttpConnectionPool::release(PooledConnection* c, bool keep) {
  Host& host = m_hosts[c->key];
  --host.busy;
  if (keep && !host.queued.empty()) {
    auto next = std::move(host.queued.front());
    host.queued.pop_front();
    ++host.busy;
    c->current = next;
    next->connection = c;
    next->resetParse();
    sendWire(*c, next->wire);
    return;
  }
  // Only the host's last busy connection stays: the ones of a burst would each hold a thread of
  // a server that serves one connection per thread, while its next connection waits.
  if (keep && host.busy == 0 && int(host.idle.size()) < kMaxIdlePerHost) {
    c->idleSince.start();
    host.idle.push_back(c);
  } else {
    destroy(c);
  }
  pump(c->key);
}

void HttpConnectionPool::destroy(PooledConnection* c) {
  c->dead = true;
  c->current.reset();
  c->socket->disconnect();
  c->socket->abort();
  c->socket->deleteLater();
  auto it = std::find_if(m_connections.begin(), m_connections.end(), [c](const auto& p) { return p.get() == c; });
  if (it == m_connections.end()) return;
  // Callers may still read the dead connection's buffer: free it after this turn of the loop.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [owned = std::shared_ptr<PooledConnection>(std::move(*it))] {},
                            Qt::QueuedConnection);
  *it = std::move(m_connections.back());
  m_connections.pop_back();
}

void HttpConnectionPool::pump(const QByteArray& key) {
  auto found = m_hosts.find(key);
  if (found == m_hosts.end()) return;
  Host& host = *found;
  while (!host.queued.empty() && host.busy < kMaxConnectionsPerHost) {
    auto next = std::move(host.queued.front());
    host.queued.pop_front();
    dispatch(next, host, false);
  }
}

void HttpConnectionPool::cancel(const std::shared_ptr<PooledExchange>& exchange) {
  exchange->pool = nullptr;
  Host& host = m_hosts[exchange->key];
  if (PooledConnection* c = exchange->connection) {
    exchange->connection = nullptr;
    c->current.reset();
    --host.busy;
    destroy(c);
    pump(exchange->key);
    return;
  }
  host.queued.erase(std::remove(host.queued.begin(), host.queued.end(), exchange), host.queued.end());
}

}  // namespace orvane
