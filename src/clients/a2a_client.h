#pragma once

#include "clients/a2a_models.h"
#include "common/clock.h"
#include "common/json.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

namespace orvane {

struct HttpResponse;
class HttpConnectionPool;

// The body of a "message/send" request: the data object begins with "skill", followed by
// the payload's entries in order (a payload "skill" takes the first place's value).
Json buildMessageSendBody(const QString& skill, const Json& payload);

// JSON-RPC 2.0 over HTTP to the node agents. Plain-HTTP agents are reached through kept-alive
// connections (HttpConnectionPool): a cluster of a thousand nodes costs a few thousand
// connections per round instead of one per request. A request whose connection closed before
// any response header is sent again once, at once. `timeout`, when given, bounds a call and
// raises TimeoutError.
class A2aClient {
 public:
  explicit A2aClient(Clock& clock = systemClock());
  ~A2aClient();
  A2aClient(const A2aClient&) = delete;
  A2aClient& operator=(const A2aClient&) = delete;

  QCoro::Task<AgentCard> discover(QString baseUrl, std::optional<Millis> timeout = std::nullopt);
  QCoro::Task<A2aMessage> sendMessage(QString url, Json payload, QString skill,
                                      std::optional<Millis> timeout = std::nullopt);
  // True exactly when the agent answers 200.
  QCoro::Task<bool> httpGet(QString url, std::optional<Millis> timeout = std::nullopt);
  void close();
  // Agent connections open now, busy or idle (plain-HTTP agents).
  int openConnections() const;

  // Sent as "Authorization: Bearer <token>" on every call; empty sends none.
  void setBearerToken(QByteArray token) { m_token = std::move(token); }
  const QByteArray& bearerToken() const { return m_token; }

 private:
  QCoro::Task<HttpResponse> send(QString url, QByteArray verb, QByteArray body, std::optional<Millis> timeout);
  QCoro::Task<HttpResponse> sendOnce(const QUrl& url, const QByteArray& verb, const QByteArray& body,
                                     std::optional<Millis> timeout, bool final);

  Clock& m_clock;
  bool m_closed = false;
  std::unique_ptr<HttpConnectionPool> m_pool;
  std::unique_ptr<QNetworkAccessManager> m_http;  // other schemes than plain HTTP, made when first needed
  QByteArray m_token;
};

}  // namespace orvane
