#include "support/fake_orvane_api.h"

#include <QTimer>

namespace orvane::test {

namespace {

// Free of the fake, so that an answer still on its way when the fake dies touches nothing.
template <typename T>
QCoro::Task<T> deliver(Clock& clock, Outcome<T> outcome) {
  if (outcome.gate) co_await Gate::Awaiter(outcome.gate);
  if (outcome.delay > Millis(0)) co_await clock.sleep(outcome.delay);
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return std::move(*outcome.value);
}

}  // namespace

void Gate::open() {
  m_state->open = true;
  for (std::coroutine_handle<> waiter : std::exchange(m_state->waiters, {}))
    QTimer::singleShot(0, [waiter] { waiter.resume(); });
}

StreamScript& StreamScript::event(ValidationEvent event) {
  m_items.push_back({nullptr, Millis(0), std::nullopt, {}, nullptr, std::move(event)});
  return *this;
}

StreamScript& StreamScript::events(const std::vector<ValidationEvent>& events) {
  for (const ValidationEvent& e : events) event(e);
  return *this;
}

StreamScript& StreamScript::beforeStep(ReverseStep step) {
  m_items.push_back({nullptr, Millis(0), std::move(step), {}, nullptr, std::nullopt});
  return *this;
}

StreamScript& StreamScript::then(std::function<void()> action) {
  m_items.push_back({nullptr, Millis(0), std::nullopt, std::move(action), nullptr, std::nullopt});
  return *this;
}

StreamScript& StreamScript::wait(Millis duration) {
  m_items.push_back({nullptr, duration, std::nullopt, {}, nullptr, std::nullopt});
  return *this;
}

std::shared_ptr<Gate> StreamScript::hold() {
  auto gate = std::make_shared<Gate>();
  m_items.push_back({gate, Millis(0), std::nullopt, {}, nullptr, std::nullopt});
  return gate;
}

Json resultMap(bool success, Json nodes) { return Json{{"success", success}, {"nodes", std::move(nodes)}}; }

FakeOrvaneApi::FakeOrvaneApi(Clock& clock)
    : m_clock(clock),
      m_submit([] { return Json{{"success", true}}; }),
      m_testNodes([this] { return resultMap(true, perHost("status", "reachable")); }),
      m_deploy([this] { return resultMap(true, perHost("deployed", nullptr)); }),
      m_start([this] { return resultMap(true, perHost("started", nullptr)); }),
      m_discover([this] {
        QList<AgentCard> cards;
        for (const QString& host : m_record->submittedHosts) {
          AgentCard card;
          card.name = QStringLiteral("helvo-agent@") + host;
          card.skills.resize(4);
          cards.append(card);
        }
        return cards;
      }),
      m_stepConfig([] {
        return StepConfigResponse{QStringLiteral("health.1"),
                                  {QStringLiteral("gpu_count"), QStringLiteral("driver"), QStringLiteral("disk")}};
      }),
      m_containersFromCloud([] { return Json{{"success", true}, {"images", Json::array()}}; }),
      m_syncModels([] { return Json{{"success", true}, {"models", Json::array()}}; }),
      m_transferModels([] { return Json{{"success", true}, {"models", Json::array()}}; }),
      m_setupNfs([] { return Json{{"success", false}, {"error", "not scripted"}}; }),
      m_suggestions([] { return Json::array(); }),
      m_clearSuggestions([] { return 0; }),
      m_summaryMetrics([] { return Json::object(); }),
      m_report([] { return GenerateReportResponse{}; }) {}

Json FakeOrvaneApi::perHost(const char* flag, const char* value) const {
  Json nodes = Json::array();
  for (const QString& host : m_record->submittedHosts) {
    Json node{{"hostname", host}};
    if (value)
      node[flag] = value;
    else
      node[flag] = true;
    nodes.push_back(std::move(node));
  }
  return nodes;
}

void FakeOrvaneApi::setSessionId(std::optional<QString> sessionId) { m_record->sessionId = std::move(sessionId); }
void FakeOrvaneApi::setSshUser(QString user) { m_record->sshUser = std::move(user); }
void FakeOrvaneApi::setSshPassword(std::optional<QString> password) { m_record->sshPassword = std::move(password); }
void FakeOrvaneApi::setSshPort(int port) { m_record->sshPort = port; }
void FakeOrvaneApi::setSshKeyFilePath(std::optional<QString> path) { m_record->sshKeyFilePath = std::move(path); }
void FakeOrvaneApi::setSshFanout(int width) { m_record->sshFanout = width; }
void FakeOrvaneApi::setBisectionOrder(BisectionOrder order) { m_record->bisectionOrder = order; }
QString FakeOrvaneApi::cloudBaseUrl() const { return QStringLiteral("http://127.0.0.1:1/"); }
QStringList FakeOrvaneApi::uploadedHosts() const { return m_record->submittedHosts; }

QCoro::Task<Json> FakeOrvaneApi::submitClusterIps(QStringList hosts) {
  m_record->calls.append(QStringLiteral("submitClusterIps"));
  m_record->submittedHosts = hosts;
  return deliver(m_clock, m_submit.next());
}

QCoro::Task<Json> FakeOrvaneApi::testNodes() {
  m_record->calls.append(QStringLiteral("testNodes"));
  return deliver(m_clock, m_testNodes.next());
}

QCoro::Task<Json> FakeOrvaneApi::deployAgents() {
  m_record->calls.append(QStringLiteral("deployAgents"));
  return deliver(m_clock, m_deploy.next());
}

QCoro::Task<Json> FakeOrvaneApi::startAgents() {
  m_record->calls.append(QStringLiteral("startAgents"));
  return deliver(m_clock, m_start.next());
}

QCoro::Task<QList<AgentCard>> FakeOrvaneApi::discoverWorkers() {
  m_record->calls.append(QStringLiteral("discoverWorkers"));
  return deliver(m_clock, m_discover.next());
}

void FakeOrvaneApi::useRunningAgents(const QStringList& hosts) {
  m_record->calls.append(QStringLiteral("useRunningAgents"));
  m_record->runningAgentHosts.append(hosts);
}

QCoro::Task<Json> FakeOrvaneApi::stopAgents() {
  m_record->calls.append(QStringLiteral("stopAgents"));
  co_return resultMap(true, perHost("stopped", nullptr));
}

QCoro::AsyncGenerator<ValidationEvent> FakeOrvaneApi::runValidationStream(IsPaused, BeforeStep onBeforeStep, int round,
                                                                          QString sessionId) {
  // Only locals from here on: the consumer may drop the stream while the fake is gone.
  const std::shared_ptr<FakeApiRecord> record = m_record;
  const std::vector<StreamItem> items = m_stream.items();
  Clock& clock = m_clock;
  record->calls.append(QStringLiteral("runValidationStream"));
  record->streams.append({round, sessionId});
  record->streamBisectionOrders.append(record->bisectionOrder);
  for (const StreamItem& item : items) {
    if (item.gate) co_await Gate::Awaiter(item.gate);
    if (item.delay > Millis(0)) co_await clock.sleep(item.delay);
    if (item.beforeStep && onBeforeStep) co_await onBeforeStep(*item.beforeStep);
    if (item.action) item.action();
    if (item.error) std::rethrow_exception(item.error);
    if (item.event) {
      ++record->streamEventsYielded;
      ValidationEvent event = *item.event;
      co_yield event;
    }
  }
}

QCoro::Task<StepConfigResponse> FakeOrvaneApi::getStepConfig(QString sessionId, QString step) {
  m_record->calls.append(QStringLiteral("getStepConfig"));
  m_record->stepConfigRequests.append(sessionId + u'|' + step);
  return deliver(m_clock, m_stepConfig.next());
}

QCoro::Task<> FakeOrvaneApi::heartbeat(QString sessionId) {
  m_record->calls.append(QStringLiteral("heartbeat"));
  m_record->heartbeats.append(sessionId);
  co_return;
}

QCoro::Task<> FakeOrvaneApi::cancelSession(QString sessionId) {
  m_record->calls.append(QStringLiteral("cancelSession"));
  m_record->cancelledSessions.append(sessionId);
  co_return;
}

QCoro::Task<> FakeOrvaneApi::stopContainers() {
  m_record->calls.append(QStringLiteral("stopContainers"));
  co_return;
}

QCoro::Task<Json> FakeOrvaneApi::getSuggestions(QString sessionId) {
  m_record->calls.append(QStringLiteral("getSuggestions"));
  m_record->suggestionRequests.append(sessionId);
  m_record->suggestionRequestTimes.append(m_clock.now().count());
  return deliver(m_clock, m_suggestions.next());
}

QCoro::Task<int> FakeOrvaneApi::clearSuggestions(QString) {
  m_record->calls.append(QStringLiteral("clearSuggestions"));
  return deliver(m_clock, m_clearSuggestions.next());
}

QCoro::Task<Json> FakeOrvaneApi::fetchSummaryMetrics(QString) {
  m_record->calls.append(QStringLiteral("fetchSummaryMetrics"));
  return deliver(m_clock, m_summaryMetrics.next());
}

QCoro::Task<GenerateReportResponse> FakeOrvaneApi::generateReport(QString) {
  m_record->calls.append(QStringLiteral("generateReport"));
  return deliver(m_clock, m_report.next());
}

QCoro::Task<Json> FakeOrvaneApi::setupNfs() {
  m_record->calls.append(QStringLiteral("setupNfs"));
  return deliver(m_clock, m_setupNfs.next());
}

QCoro::Task<Json> FakeOrvaneApi::deployContainersFromCloud(ProgressCallback onProgress) {
  m_record->calls.append(QStringLiteral("deployContainersFromCloud"));
  for (const QString& line : std::as_const(m_progressLines)) onProgress(line);
  co_return co_await deliver(m_clock, m_containersFromCloud.next());
}

QCoro::Task<Json> FakeOrvaneApi::deployContainers(std::optional<QString>) {
  m_record->calls.append(QStringLiteral("deployContainers"));
  co_return Json{{"success", true}, {"images", Json::array()}};
}

QCoro::Task<Json> FakeOrvaneApi::syncModelsToCloud(QString localModelRoot, QStringList modelIds,
                                                   ProgressCallback onProgress) {
  m_record->calls.append(QStringLiteral("syncModelsToCloud"));
  m_record->modelRoots.append(localModelRoot);
  m_record->modelRequests.append(modelIds);
  for (const QString& line : std::as_const(m_progressLines)) onProgress(line);
  co_return co_await deliver(m_clock, m_syncModels.next());
}

QCoro::Task<Json> FakeOrvaneApi::transferModels(QString localModelRoot, QStringList modelIds,
                                                std::optional<QString> targetHost, ProgressCallback onProgress) {
  m_record->calls.append(QStringLiteral("transferModels"));
  m_record->modelRoots.append(localModelRoot);
  m_record->modelRequests.append(modelIds);
  m_record->transferTargets.append(targetHost);
  for (const QString& line : std::as_const(m_progressLines)) onProgress(line);
  co_return co_await deliver(m_clock, m_transferModels.next());
}

void FakeOrvaneApi::dispose() {
  m_record->calls.append(QStringLiteral("dispose"));
  m_record->disposed = true;
}

}  // namespace orvane::test
