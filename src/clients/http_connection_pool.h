#pragma once

#include "clients/http_exchange.h"
#include "common/clock.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QList>
#include <QPair>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace orvane {

namespace detail {
struct PooledExchange;
struct PooledConnection;
}  // namespace detail

using RawHeaders = QList<QPair<QByteArray, QByteArray>>;

// Plain-HTTP/1.1 requests on the calling thread's event loop over kept-alive connections.
// Made for many small exchanges with many hosts (one agent per node): no worker thread, no
// per-request socket, no per-byte reads. Per host:port at most kMaxConnectionsPerHost run at
// once (the rest queue in order) and at most kMaxIdlePerHost stay open between requests (the
// last of a burst to finish: the others close, so they hold no server thread); an
// idle connection older than kIdleReuseLimit is closed rather than reused, since the server
// may be closing it at that moment. A connection that closes before any byte of the response
// arrived is replaced and the request sent once more on a fresh connection (unless `final`).
// Errors follow sendRequest(): statuses are values, transport failures NetworkError, a body above
// kMaxReplyBodyBytes FormatError, an elapsed `timeout` TimeoutError.
class HttpConnectionPool {
 public:
  static constexpr int kMaxConnectionsPerHost = 6;
  static constexpr int kMaxIdlePerHost = 1;
  static constexpr Millis kIdleReuseLimit{4000};
  static constexpr qsizetype kMaxHeaderBytes = 64 * 1024;

  HttpConnectionPool();
  // Requests still running are dropped: their callers are not resumed.
  ~HttpConnectionPool();
  HttpConnectionPool(const HttpConnectionPool&) = delete;
  HttpConnectionPool& operator=(const HttpConnectionPool&) = delete;

  QCoro::Task<HttpResponse> send(QUrl url, QByteArray verb, RawHeaders headers, QByteArray body, Clock& clock,
                                 std::optional<Millis> timeout = std::nullopt, bool final = false);

  // Open sockets, busy or idle, over all hosts.
  int openConnections() const;

 private:
  struct Host {
    std::vector<detail::PooledConnection*> idle;
    int busy = 0;
    std::deque<std::shared_ptr<detail::PooledExchange>> queued;
  };
  friend struct detail::PooledConnection;

  void submit(const std::shared_ptr<detail::PooledExchange>& exchange);
  void dispatch(const std::shared_ptr<detail::PooledExchange>& exchange, Host& host, bool fresh);
  detail::PooledConnection* takeIdle(Host& host);
  detail::PooledConnection* open(const detail::PooledExchange& exchange);
  void onReadable(detail::PooledConnection* connection);
  void onClosed(detail::PooledConnection* connection, bool isError);
  void release(detail::PooledConnection* connection, bool keep);
  void destroy(detail::PooledConnection* connection);
  void pump(const QByteArray& key);
  void cancel(const std::shared_ptr<detail::PooledExchange>& exchange);

  std::unique_ptr<QObject> m_context;  // resumptions are posted to it
  QHash<QByteArray, Host> m_hosts;
  std::vector<std::unique_ptr<detail::PooledConnection>> m_connections;
};

}  // namespace orvane
