#include "clients/cloud_client.h"

#include "clients/cloud_replies.h"
#include "clients/http_exchange.h"
#include "common/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cstdio>

namespace orvane {

namespace {

const QString kApi = QStringLiteral("/api/v1/");

QString sessionPath(const QString& sessionId, const QString& rest) {
  return kApi + QStringLiteral("sessions/") + sessionId + rest;
}

// Raises when Qt ended the streamed reply for getting no byte for its idle limit.
void throwIfStalled(const QNetworkReply& reply) {
  if (!endedByTransferTimeout(reply)) return;
  throw NetworkError(QStringLiteral("download of %1 stalled: no data for %2 s")
                         .arg(reply.url().path(), secondsText(Millis(reply.request().transferTimeout()))));
}

// Writes a streamed reply body to `path`; raises with the reason on any failure.
QCoro::Task<> writeBodyTo(QNetworkReply& reply, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw std::runtime_error(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()).toStdString());
  qint64 received = 0;
  for (;;) {
    while (reply.bytesAvailable() > 0) {
      const QByteArray chunk = reply.read(1 << 20);
      if (file.write(chunk) != chunk.size())
        throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString());
      received += chunk.size();
    }
    if (reply.isFinished()) break;
    co_await ReplyActivity(reply);
  }
  throwIfStalled(reply);
  throwIfTransportError(reply);
  throwIfBodyIncomplete(reply, received);
  if (!file.flush())
    throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString());
  file.close();
}

}  // namespace

QString defaultCloudBaseUrl() {
  const QString fromEnv = qEnvironmentVariable("ORVANE_CLOUD_URL").trimmed();
  return fromEnv.isEmpty() ? QStringLiteral("http://127.0.0.1:8470") : fromEnv;
}

CloudClient::CloudClient(QString baseUrl, Clock& clock)
    : m_baseUrl(std::move(baseUrl)), m_clock(clock), m_http(std::make_unique<QNetworkAccessManager>()) {
  while (m_baseUrl.endsWith(QLatin1Char('/'))) m_baseUrl.chop(1);
}

CloudClient::~CloudClient() = default;

void CloudClient::close() { m_http.reset(); }

QNetworkAccessManager& CloudClient::http() {
  if (!m_http) throw NetworkError(QStringLiteral("HTTP client is closed"));
  return *m_http;
}

QNetworkRequest CloudClient::requestFor(const QString& path) const {
  QNetworkRequest request(QUrl(m_baseUrl + path));
  request.setTransferTimeout(int(m_idleLimit.count()));
  return request;
}

QCoro::Task<HttpResponse> CloudClient::exchange(QByteArray verb, QString path, QNetworkRequest request,
                                                QByteArray body, std::optional<Millis> timeout,
                                                std::optional<Millis> idleLimit) {
  request.setTransferTimeout(int(idleLimit.value_or(m_idleLimit).count()));
  try {
    co_return co_await sendRequest(http(), request, verb, std::move(body), m_clock, timeout);
  } catch (const StalledError& e) {
    throw NetworkError(QStringLiteral("cloud request %1 %2 got no reply for %3 s")
                           .arg(QString::fromLatin1(verb), path, secondsText(e.idleLimit())));
  }
}

QCoro::Task<Json> CloudClient::get(QString path, std::optional<Millis> timeout) {
  const HttpResponse response = co_await exchange("GET", path, requestFor(path), {}, timeout);
  if (response.status != 200)
    throw CloudException(QStringLiteral("GET %1 failed: %2").arg(path, QString::number(response.status)), response.status);
  co_return parseJsonObject(response.body);
}

QCoro::Task<Json> CloudClient::post(QString path, Json body, std::optional<Millis> timeout,
                                   std::optional<Millis> idleLimit) {
  QNetworkRequest request = requestFor(path);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  const HttpResponse response = co_await exchange("POST", path, request, toBytes(body), timeout, idleLimit);
  if (response.status != 200) throw CloudException(cloudFailureMessage(response.status, response.body), response.status);
  co_return parseJsonObject(response.body);
}

QCoro::Task<Json> CloudClient::createSession(QString sessionId, QStringList clusterIps) {
  Json body{{"session_id", sessionId}, {"cluster_ips", toJson(clusterIps)}};
  co_return co_await post(kApi + QStringLiteral("sessions"), std::move(body));
}

QCoro::Task<> CloudClient::heartbeat(QString sessionId) {
  co_await post(sessionPath(sessionId, QStringLiteral("/heartbeat")), Json::object());
}

QCoro::Task<> CloudClient::cancelSession(QString sessionId) {
  co_await post(sessionPath(sessionId, QStringLiteral("/cancel")), Json::object());
}

QCoro::Task<Json> CloudClient::getStepConfig(QString sessionId, QString step) {
  co_return co_await get(sessionPath(sessionId, QStringLiteral("/steps/%1/config").arg(step)));
}

QCoro::Task<Json> CloudClient::submitStep(QString sessionId, QString step, int round, Json results) {
  Json body{{"step", step}, {"round", round}, {"results", std::move(results)}};
  co_return co_await post(sessionPath(sessionId, QStringLiteral("/steps/%1/submit").arg(step)), std::move(body));
}

QCoro::Task<int> CloudClient::pushLogs(QString sessionId, Json logs) {
  Json body{{"logs", std::move(logs)}};
  const Json reply = co_await post(sessionPath(sessionId, QStringLiteral("/logs")), std::move(body));
  co_return int(intMember(reply, "inserted", 0));
}

QCoro::Task<> CloudClient::pushInventory(QString sessionId, Json inventory) {
  Json body{{"inventory", std::move(inventory)}};
  co_await post(sessionPath(sessionId, QStringLiteral("/inventory")), std::move(body));
}

QCoro::Task<Json> CloudClient::fetchSummaryMetrics(QString sessionId) {
  co_return co_await get(sessionPath(sessionId, QStringLiteral("/summary_metrics")));
}

QCoro::Task<Json> CloudClient::getSuggestions(QString sessionId) {
  const Json reply = co_await get(sessionPath(sessionId, QStringLiteral("/suggestions")));
  co_return listMember(reply, "suggestions");
}

QCoro::Task<int> CloudClient::clearSuggestions(QString sessionId) {
  const QString path = sessionPath(sessionId, QStringLiteral("/suggestions"));
  const HttpResponse response = co_await exchange("DELETE", path, requestFor(path), {}, std::nullopt);
  if (response.status != 200) co_return 0;
  co_return int(intMember(parseJsonObject(response.body), "cleared", 0));
}

QCoro::Task<Json> CloudClient::generateReport(QString sessionId) {
  // The cloud writes the report before it answers: silence up to the report's own limit is normal.
  co_return co_await post(sessionPath(sessionId, QStringLiteral("/reports/generate")), Json::object(),
                          kReportTimeout, kReportTimeout);
}

QCoro::Task<Json> CloudClient::getPendingDiagnostics(QString sessionId) {
  const Json reply = co_await get(sessionPath(sessionId, QStringLiteral("/diagnostics/pending")));
  co_return listMember(reply, "requests");
}

QCoro::Task<> CloudClient::submitDiagnosticResult(QString sessionId, QString requestId, Json result) {
  Json body{{"result", std::move(result)}};
  co_await post(sessionPath(sessionId, QStringLiteral("/diagnostics/%1/result").arg(requestId)), std::move(body));
}

QCoro::Task<Json> CloudClient::getContainerStatus() {
  co_return co_await get(kApi + QStringLiteral("container/status"));
}

QCoro::Task<Json> CloudClient::getContainerInfo(QString containerId, std::optional<Millis> timeout) {
  co_return co_await get(kApi + QStringLiteral("container/%1/status").arg(containerId), timeout);
}

QCoro::Task<Json> CloudClient::startContainerSync(QString containerId, std::optional<Millis> timeout) {
  co_return co_await post(kApi + QStringLiteral("container/%1/sync").arg(containerId), Json::object(), timeout);
}

QCoro::Task<> CloudClient::downloadContainerTarToFile(QString containerId, QString destinationPath) {
  ReplyPtr reply = startStreamedGet(http(), requestFor(kApi + QStringLiteral("container/%1/download").arg(containerId)));
  while (!reply->isFinished() && reply->bytesAvailable() == 0) co_await ReplyActivity(*reply);
  const auto status = replyStatus(*reply);
  if (!status) {
    try {
      throwIfStalled(*reply);
    } catch (const NetworkError& e) {
      throw CloudException(QStringLiteral("Streaming download for container %1 failed: %2").arg(containerId, e.message()));
    }
    throwIfTransportError(*reply);
  }
  if (status == 404) {
    reply->abort();
    throw CloudException(QStringLiteral("Container tar for %1 not available on server").arg(containerId), 404);
  }
  if (status != 200) {
    reply->abort();
    throw CloudException(QStringLiteral("GET container/%1/download failed: %2").arg(containerId, QString::number(status.value_or(0))),
                         status);
  }

  QDir().mkpath(QFileInfo(destinationPath).absolutePath());
  const QString partPath = destinationPath + QStringLiteral(".part");
  try {
    co_await writeBodyTo(*reply, partPath);
    // rename(2) replaces the destination in one step: readers see the old file or the new one.
    if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(destinationPath).constData()) != 0)
      throw std::runtime_error(
          QStringLiteral("cannot rename %1: %2").arg(partPath, QString::fromLocal8Bit(strerror(errno))).toStdString());
  } catch (...) {
    const QString reason = currentErrorText();
    reply->abort();
    QFile::remove(partPath);
    throw CloudException(QStringLiteral("Streaming download for container %1 failed: %2").arg(containerId, reason));
  }
}

QCoro::Task<Json> CloudClient::listModelFiles(QString modelId) {
  co_return co_await get(kApi + QStringLiteral("model/%1/files").arg(modelId));
}

QCoro::AsyncGenerator<QByteArray> CloudClient::streamModelFile(QString modelId, QString filename) {
  ReplyPtr reply = startStreamedGet(http(), requestFor(kApi + QStringLiteral("model/%1/files/%2").arg(modelId, filename)));
  while (!reply->isFinished() && reply->bytesAvailable() == 0) co_await ReplyActivity(*reply);
  const auto status = replyStatus(*reply);
  if (!status) {
    throwIfStalled(*reply);
    throwIfTransportError(*reply);
  }
  if (status != 200) {
    reply->abort();
    throw CloudException(
        QStringLiteral("GET model file %1/%2 failed: %3").arg(modelId, filename, QString::number(status.value_or(0))), status);
  }
  qint64 received = 0;
  for (;;) {
    while (reply->bytesAvailable() > 0) {
      QByteArray chunk = reply->read(1 << 20);
      received += chunk.size();
      co_yield chunk;
    }
    if (reply->isFinished()) break;
    co_await ReplyActivity(*reply);
  }
  throwIfStalled(*reply);
  throwIfTransportError(*reply);
  throwIfBodyIncomplete(*reply, received);
}

QCoro::Task<Json> CloudClient::startModelSync(QString modelId, std::optional<Millis> timeout) {
  co_return co_await post(kApi + QStringLiteral("model/%1/sync").arg(modelId), Json::object(), timeout);
}

QCoro::Task<Json> CloudClient::getModelStatus(QString modelId, std::optional<Millis> timeout) {
  co_return co_await get(kApi + QStringLiteral("model/%1/status").arg(modelId), timeout);
}

}  // namespace orvane
