#include "clients/a2a_client.h"

#include "clients/http_connection_pool.h"
#include "clients/http_exchange.h"
#include "common/errors.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>

namespace orvane {

namespace {

// Version-4 UUIDs from the process-wide generator (seeded by the system once): ids must be
// unique, not secret, and QUuid::createUuid() costs a system call each, twice per request.
QString freshId() {
  quint32 words[4];
  QRandomGenerator::global()->fillRange(words);
  QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
  bytes[6] = char((uchar(bytes[6]) & 0x0f) | 0x40);
  bytes[8] = char((uchar(bytes[8]) & 0x3f) | 0x80);
  return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces);
}

}  // namespace

Json buildMessageSendBody(const QString& skill, const Json& payload) {
  Json data = Json::object();
  data["skill"] = skill;
  if (payload.is_object())
    for (const auto& [key, value] : payload.items()) data[key] = value;
  return Json{{"jsonrpc", "2.0"},
              {"id", freshId()},
              {"method", "message/send"},
              {"params",
               {{"message",
                 {{"messageId", freshId()},
                  {"role", "user"},
                  {"parts", Json::array({Json{{"type", "data"}, {"data", std::move(data)}}})}}}}}};
}

A2aClient::A2aClient(Clock& clock) : m_clock(clock), m_pool(std::make_unique<HttpConnectionPool>()) {}

A2aClient::~A2aClient() = default;

void A2aClient::close() {
  m_closed = true;
  m_pool.reset();
  m_http.reset();
}

int A2aClient::openConnections() const { return m_pool ? m_pool->openConnections() : 0; }

QCoro::Task<HttpResponse> A2aClient::sendOnce(const QUrl& url, const QByteArray& verb, const QByteArray& body,
                                              std::optional<Millis> timeout, bool final) {
  if (m_closed) throw NetworkError(QStringLiteral("HTTP client is closed"));
  RawHeaders headers;
  if (!m_token.isEmpty()) headers.append({QByteArray("Authorization"), "Bearer " + m_token});
  if (verb == "POST") headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
  if (url.scheme() == QLatin1String("http"))
    co_return co_await m_pool->send(url, verb, std::move(headers), body, m_clock, timeout, final);

  if (!m_http) m_http = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request{url};
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  co_return co_await sendRequest(*m_http, request, verb, body, m_clock, timeout);
}

QCoro::Task<HttpResponse> A2aClient::send(QString url, QByteArray verb, QByteArray body,
                                          std::optional<Millis> timeout) {
  const QUrl target(url);
  // Over the pool a request whose connection closed before any reply byte is already resent
  // once: that is its one retry, so a heavy check never runs a third time.
  if (target.scheme() == QLatin1String("http")) co_return co_await sendOnce(target, verb, body, timeout, false);
  try {
    co_return co_await sendOnce(target, verb, body, timeout, false);
  } catch (const NetworkError& e) {
    if (!e.closedBeforeResponse()) throw;
  }
  // The retry's outcome is the answer: no further resend below it.
  co_return co_await sendOnce(target, verb, body, timeout, true);
}

QCoro::Task<AgentCard> A2aClient::discover(QString baseUrl, std::optional<Millis> timeout) {
  const QString cardUrl = baseUrl + (baseUrl.endsWith(QLatin1Char('/')) ? QStringLiteral(".well-known/agent.json")
                                                                        : QStringLiteral("/.well-known/agent.json"));
  const HttpResponse response = co_await send(cardUrl, "GET", {}, timeout);
  if (response.status != 200)
    throw A2aException(QStringLiteral("Agent card fetch failed: %1").arg(response.status));
  co_return AgentCard::fromJson(parseJsonObject(response.body));
}

QCoro::Task<A2aMessage> A2aClient::sendMessage(QString url, Json payload, QString skill,
                                               std::optional<Millis> timeout) {
  const HttpResponse response = co_await send(url, "POST", toBytes(buildMessageSendBody(skill, payload)), timeout);
  if (response.status != 200) throw A2aException(QStringLiteral("message/send failed: %1").arg(response.status));
  co_return A2aMessage::fromReplyBody(response.body);
}

QCoro::Task<bool> A2aClient::httpGet(QString url, std::optional<Millis> timeout) {
  const HttpResponse response = co_await send(url, "GET", {}, timeout);
  co_return response.status == 200;
}

}  // namespace orvane
