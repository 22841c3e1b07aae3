#include "clients/a2a_client.h"

#include "clients/http_exchange.h"
#include "common/errors.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>
#include <QUuid>

namespace orvane {

namespace {

QString freshId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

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

A2aClient::A2aClient(Clock& clock) : m_clock(clock), m_http(std::make_unique<QNetworkAccessManager>()) {}

A2aClient::~A2aClient() = default;

QNetworkRequest A2aClient::closingRequest(const QString& url) const {
  QNetworkRequest request{QUrl(url)};
  request.setRawHeader("Connection", "close");
  if (!m_token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + m_token);
  return request;
}

void A2aClient::close() { m_http.reset(); }

QCoro::Task<HttpResponse> A2aClient::send(QNetworkRequest request, QByteArray verb, QByteArray body,
                                          std::optional<Millis> timeout) {
  if (!m_http) throw NetworkError(QStringLiteral("HTTP client is closed"));
  try {
    co_return co_await sendRequest(*m_http, request, verb, body, m_clock, timeout);
  } catch (const NetworkError& e) {
    if (!e.closedBeforeResponse()) throw;
  }
  if (!m_http) throw NetworkError(QStringLiteral("HTTP client is closed"));
  co_return co_await sendRequest(*m_http, request, verb, body, m_clock, timeout);
}

QCoro::Task<AgentCard> A2aClient::discover(QString baseUrl, std::optional<Millis> timeout) {
  const QString cardUrl = baseUrl + (baseUrl.endsWith(QLatin1Char('/')) ? QStringLiteral(".well-known/agent.json")
                                                                        : QStringLiteral("/.well-known/agent.json"));
  const HttpResponse response = co_await send(closingRequest(cardUrl), "GET", {}, timeout);
  if (response.status != 200)
    throw A2aException(QStringLiteral("Agent card fetch failed: %1").arg(response.status));
  co_return AgentCard::fromJson(parseJsonObject(response.body));
}

QCoro::Task<A2aMessage> A2aClient::sendMessage(QString url, Json payload, QString skill,
                                               std::optional<Millis> timeout) {
  QNetworkRequest request = closingRequest(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  const HttpResponse response =
      co_await send(request, "POST", toBytes(buildMessageSendBody(skill, payload)), timeout);
  if (response.status != 200) throw A2aException(QStringLiteral("message/send failed: %1").arg(response.status));
  co_return A2aMessage::fromReplyBody(response.body);
}

QCoro::Task<bool> A2aClient::httpGet(QString url, std::optional<Millis> timeout) {
  const HttpResponse response = co_await send(closingRequest(url), "GET", {}, timeout);
  co_return response.status == 200;
}

}  // namespace orvane
