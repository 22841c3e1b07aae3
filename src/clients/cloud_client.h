#pragma once

#include "common/clock.h"
#include "common/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

namespace orvane {

struct HttpResponse;

// The cloud service's base URL: ORVANE_CLOUD_URL when set, else the local helvo-cloud.
QString defaultCloudBaseUrl();

// The one speaker of the cloud REST protocol. Only status 200 succeeds; a failure
// status raises CloudException, a transport failure NetworkError. A request that gets no
// byte for the idle limit (60 s) fails with a NetworkError naming it; a streamed download
// that stalls as long fails as its download does. `timeout`, where taken, bounds the whole
// request in Clock time and raises TimeoutError.
class CloudClient {
 public:
  explicit CloudClient(QString baseUrl = defaultCloudBaseUrl(), Clock& clock = systemClock());
  ~CloudClient();
  CloudClient(const CloudClient&) = delete;
  CloudClient& operator=(const CloudClient&) = delete;

  const QString& baseUrl() const { return m_baseUrl; }
  // Requests issued afterwards fail with NetworkError.
  void close();

  // Sessions
  QCoro::Task<Json> createSession(QString sessionId, QStringList clusterIps);
  QCoro::Task<> heartbeat(QString sessionId);
  QCoro::Task<> cancelSession(QString sessionId);
  QCoro::Task<Json> getStepConfig(QString sessionId, QString step);
  QCoro::Task<Json> submitStep(QString sessionId, QString step, int round, Json results);
  QCoro::Task<int> pushLogs(QString sessionId, Json logs);
  QCoro::Task<> pushInventory(QString sessionId, Json inventory);
  QCoro::Task<Json> fetchSummaryMetrics(QString sessionId);
  QCoro::Task<Json> getSuggestions(QString sessionId);  // the list under "suggestions"
  QCoro::Task<int> clearSuggestions(QString sessionId);
  QCoro::Task<Json> generateReport(QString sessionId);
  QCoro::Task<Json> getPendingDiagnostics(QString sessionId);  // the list under "requests"
  QCoro::Task<> submitDiagnosticResult(QString sessionId, QString requestId, Json result);

  // Containers
  QCoro::Task<Json> getContainerStatus();
  QCoro::Task<Json> getContainerInfo(QString containerId, std::optional<Millis> timeout = std::nullopt);
  QCoro::Task<Json> startContainerSync(QString containerId, std::optional<Millis> timeout = std::nullopt);
  // Completes once the tar is complete at `destinationPath`; a failure leaves any earlier
  // file there untouched and no ".part" behind.
  QCoro::Task<> downloadContainerTarToFile(QString containerId, QString destinationPath);

  // Models
  QCoro::Task<Json> listModelFiles(QString modelId);
  QCoro::AsyncGenerator<QByteArray> streamModelFile(QString modelId, QString filename);
  QCoro::Task<Json> startModelSync(QString modelId, std::optional<Millis> timeout = std::nullopt);
  QCoro::Task<Json> getModelStatus(QString modelId, std::optional<Millis> timeout = std::nullopt);

  static constexpr Millis kReportTimeout{120000};
  // Qt's transfer time-out (real time, restarted by every byte), not the Clock: the tests'
  // virtual clocks would fire it while a fake server is still answering.
  static constexpr Millis kIdleLimit{60000};
  // Tests shorten it; applies to requests started afterwards.
  void setIdleLimit(Millis limit) { m_idleLimit = limit; }

 private:
  QCoro::Task<Json> get(QString path, std::optional<Millis> timeout = std::nullopt);
  QCoro::Task<Json> post(QString path, Json body, std::optional<Millis> timeout = std::nullopt,
                         std::optional<Millis> idleLimit = std::nullopt);
  // Sends with the idle limit, turning a stall into an error that names the request.
  QCoro::Task<HttpResponse> exchange(QByteArray verb, QString path, QNetworkRequest request, QByteArray body,
                                     std::optional<Millis> timeout, std::optional<Millis> idleLimit = std::nullopt);
  QNetworkAccessManager& http();
  QNetworkRequest requestFor(const QString& path) const;

  QString m_baseUrl;
  Clock& m_clock;
  Millis m_idleLimit = kIdleLimit;
  std::unique_ptr<QNetworkAccessManager> m_http;
};

}  // namespace orvane
