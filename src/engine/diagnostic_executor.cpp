#include "engine/diagnostic_executor.h"

#include "clients/a2a_client.h"
#include "clients/cloud_client.h"
#include "common/errors.h"
#include "common/log.h"
#include "engine/check_deadline.h"

#include <QPointer>

namespace orvane {

namespace {

constexpr const char* kTag = "diagnostic_executor";

// Whatever the cloud asks for, the node runs the plan's first health check.
const QString kSkill = QStringLiteral("host-check");
constexpr const char* kTestId = "health.1.1";

// A text member of a pending request, "" when absent or null; any other type is malformed.
QString requestText(const Json& request, std::string_view key) {
  if (!request.is_object()) throw FormatError(QStringLiteral("Diagnostic request is not an object"));
  auto it = request.find(key);
  if (it == request.end() || it->is_null()) return {};
  if (!it->is_string())
    throw FormatError(QStringLiteral("Diagnostic request \"%1\" is not a text").arg(toQ(key)));
  return toQ(it->get_ref<const std::string&>());
}

Json noUrlResult(const QString& nodeId) {
  return Json{{"node_id", nodeId},
              {"status", "error"},
              {"error", QStringLiteral("No worker URL mapped for node ") + nodeId}};
}

// The agent's entries follow and may overwrite "node_id" and "status" in place.
Json successResult(const QString& nodeId, const std::optional<Json>& agentData) {
  Json result{{"node_id", nodeId}, {"status", "completed"}};
  if (agentData && agentData->is_object())
    for (const auto& [key, value] : agentData->items()) result[key] = value;
  return result;
}

Json failureResult(const QString& nodeId, const QString& error) {
  return Json{{"node_id", nodeId}, {"status", "error"}, {"error", error}};
}

}  // namespace

DiagnosticExecutor::DiagnosticExecutor(A2aClient& a2aClient, CloudClient& cloudClient,
                                       QMap<QString, QString> nodeUrls, std::chrono::milliseconds pollInterval,
                                       QObject* parent)
    : QObject(parent), m_a2aClient(a2aClient), m_cloudClient(cloudClient), m_nodeUrls(std::move(nodeUrls)) {
  m_timer.setInterval(pollInterval);
  connect(&m_timer, &QTimer::timeout, this, &DiagnosticExecutor::tick);
}

DiagnosticExecutor::~DiagnosticExecutor() = default;

void DiagnosticExecutor::startPolling(QString sessionId) {
  if (m_polling) return;
  m_polling = true;
  m_sessionId = std::move(sessionId);
  logLine(kTag, QStringLiteral("started polling for session ") + m_sessionId);
  m_timer.start();
}

void DiagnosticExecutor::stopPolling() {
  m_polling = false;
  m_timer.stop();
  logLine(kTag, QStringLiteral("stopped polling"));
}

void DiagnosticExecutor::tick() {
  if (!m_polling) return;
  // Not awaited: a slow fetch must not hold back the next tick. poll() guards itself.
  poll(m_sessionId);
}

QCoro::Task<> DiagnosticExecutor::poll(QString sessionId) {
  QPointer<DiagnosticExecutor> self(this);
  Json requests;
  try {
    requests = co_await m_cloudClient.getPendingDiagnostics(sessionId);
  } catch (...) {
    logLine(kTag, QStringLiteral("poll error: ") + currentErrorText());
    co_return;
  }
  // Stopped while fetching: whatever replaces this executor picks the requests up.
  if (!self || !m_polling) co_return;
  for (const Json& request : requests) {
    try {
      const QString requestId = requestText(request, "request_id");
      requestText(request, "node_id");  // a malformed node id is a malformed request
      if (requestId.isEmpty() || m_inFlight.contains(requestId)) continue;
      m_inFlight.insert(requestId);
      start(sessionId, request);
    } catch (...) {
      logLine(kTag, QStringLiteral("poll error: ") + currentErrorText());
    }
  }
}

void DiagnosticExecutor::start(QString sessionId, Json request) {
  const QString requestId = requestText(request, "request_id");
  QCoro::connect(executeDiagnostic(std::move(sessionId), std::move(request)), this,
                 [this, requestId] { m_inFlight.remove(requestId); });
}

QCoro::Task<> DiagnosticExecutor::executeDiagnostic(QString sessionId, Json request) {
  QPointer<DiagnosticExecutor> self(this);
  const QString requestId = textMember(request, "request_id").value_or(QString());
  const QString nodeId = textMember(request, "node_id").value_or(QString());
  QString failure;
  try {
    const QString url = m_nodeUrls.value(nodeId);
    Json result;
    if (url.isEmpty()) {
      logLine(kTag, QStringLiteral("no worker URL for node ") + nodeId);
      result = noUrlResult(nodeId);
    } else {
      Json payload{{"test_id", kTestId}, {"node_id", nodeId}};
      const Millis deadline = m_deadlines.forCheck(kSkill, payload);
      std::optional<A2aMessage> reply;
      try {
        reply = co_await m_a2aClient.sendMessage(url, std::move(payload), kSkill, deadline);
      } catch (const TimeoutError&) {
        // Named as every other check's time-out is.
        throw std::runtime_error(checkTimedOutText(deadline).toStdString());
      }
      if (!self) co_return;
      result = successResult(nodeId, reply->firstData());
      logLine(kTag, QStringLiteral("completed %1 for %2").arg(requestId, nodeId));
    }
    co_await m_cloudClient.submitDiagnosticResult(sessionId, requestId, std::move(result));
    co_return;
  } catch (...) {
    failure = currentErrorText();
  }
  if (!self) co_return;
  logLine(kTag, QStringLiteral("error executing %1: %2").arg(requestId, failure));
  try {
    co_await m_cloudClient.submitDiagnosticResult(sessionId, requestId, failureResult(nodeId, failure));
  } catch (...) {
    // The cloud refused even the failure report; the request stays pending there.
  }
}

}  // namespace orvane
