#pragma once

#include "cluster/orvane_api.h"
#include "common/clock.h"

#include <QList>
#include <QStringList>

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvane::test {

// Holds fake answers back until the test opens it.
class Gate {
 public:
  bool isOpen() const { return m_state->open; }
  // Resumes every waiter from the event loop.
  void open();

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
    bool await_ready() const noexcept { return m_gate->isOpen(); }
    void await_suspend(std::coroutine_handle<> h) { m_gate->m_state->waiters.push_back(h); }
    void await_resume() noexcept {}

   private:
    std::shared_ptr<Gate> m_gate;
  };

 private:
  struct State {
    bool open = false;
    std::vector<std::coroutine_handle<>> waiters;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

// One scripted answer of a fake call: a value or an error, after a delay on the clock,
// optionally held at a gate first.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  Millis delay{0};
  std::shared_ptr<Gate> gate;
};

// Answers one call after another from a queue; the last answer repeats until a new one
// is queued, and an empty script answers with its fallback.
template <typename T>
class Script {
 public:
  explicit Script(std::function<T()> fallback) : m_fallback(std::move(fallback)) {}

  Script& answer(T value, Millis delay = Millis(0)) {
    push({std::move(value), nullptr, delay, nullptr});
    return *this;
  }
  template <typename E>
  Script& fail(E error, Millis delay = Millis(0)) {
    push({std::nullopt, std::make_exception_ptr(std::move(error)), delay, nullptr});
    return *this;
  }
  // The next call waits until the returned gate is opened, then answers `value`.
  std::shared_ptr<Gate> hold(T value) {
    auto gate = std::make_shared<Gate>();
    push({std::move(value), nullptr, Millis(0), gate});
    return gate;
  }
  Outcome<T> next() {
    if (m_queue.empty()) return {m_fallback(), nullptr, Millis(0), nullptr};
    Outcome<T> outcome = m_queue.front();
    if (m_queue.size() > 1)
      m_queue.pop_front();
    else
      m_repeating = true;
    return outcome;
  }

 private:
  void push(Outcome<T> outcome) {
    if (m_repeating) m_queue.clear();
    m_repeating = false;
    m_queue.push_back(std::move(outcome));
  }

  std::function<T()> m_fallback;
  std::deque<Outcome<T>> m_queue;
  bool m_repeating = false;  // the one answer left has been given and now repeats
};

// One step of a scripted validation stream: the before-step wait of a plan step, an
// event, a test's action at that moment (a user's tap), a failure of the stream, or a
// pause until the gate opens or for a while; whichever are set, in that order.
struct StreamItem {
  std::shared_ptr<Gate> gate;
  Millis delay{0};  // on the fake's clock
  std::optional<ReverseStep> beforeStep;
  std::function<void()> action;
  std::exception_ptr error;
  std::optional<ValidationEvent> event;
};

// The script every validation stream plays from its start.
class StreamScript {
 public:
  StreamScript& event(ValidationEvent event);
  StreamScript& events(const std::vector<ValidationEvent>& events);
  StreamScript& beforeStep(ReverseStep step);
  StreamScript& then(std::function<void()> action);
  // The coordinator is busy for `duration` of the fake's clock.
  StreamScript& wait(Millis duration);
  template <typename E>
  StreamScript& fail(E error) {
    m_items.push_back({nullptr, Millis(0), std::nullopt, {}, std::make_exception_ptr(std::move(error)), std::nullopt});
    return *this;
  }
  std::shared_ptr<Gate> hold();
  void clear() { m_items.clear(); }
  const std::vector<StreamItem>& items() const { return m_items; }

 private:
  std::vector<StreamItem> m_items;
};

// What the fake saw; shared with the test so that it survives the fake.
struct FakeApiRecord {
  QStringList calls;  // operation names in call order
  std::optional<QString> sessionId;
  QString sshUser;
  std::optional<QString> sshPassword;
  int sshPort = 0;
  std::optional<QString> sshKeyFilePath;
  std::optional<int> sshFanout;  // absent until set
  std::optional<BisectionOrder> bisectionOrder;  // the latest setting
  QList<std::optional<BisectionOrder>> streamBisectionOrders;  // the setting each validation stream began with
  QStringList submittedHosts;
  QStringList heartbeats;  // session ids
  QStringList stepConfigRequests;  // "session|step"
  QList<QStringList> modelRequests;  // the model ids of each sync and transfer call
  QList<std::optional<QString>> transferTargets;
  QList<std::pair<int, QString>> streams;  // round and session of each validation stream
  int streamEventsYielded = 0;
  QStringList suggestionRequests;  // session ids
  QList<qint64> suggestionRequestTimes;  // milliseconds on the fake's clock
  QStringList modelRoots;  // the local model root of each sync and transfer call
  QStringList cancelledSessions;
  QList<QStringList> runningAgentHosts;  // each useRunningAgents call
  bool disposed = false;

  int count(const QString& call) const { return int(calls.count(call)); }
};

// An in-process OrvaneApi with scriptable answers. Without a script every node operation
// succeeds for every submitted host.
class FakeOrvaneApi : public OrvaneApi {
 public:
  static inline const QByteArray kAgentToken = "fake-campaign-token";

  explicit FakeOrvaneApi(Clock& clock);

  std::shared_ptr<FakeApiRecord> record() const { return m_record; }

  Script<Json>& submitClusterIpsScript() { return m_submit; }
  Script<Json>& testNodesScript() { return m_testNodes; }
  Script<Json>& deployAgentsScript() { return m_deploy; }
  Script<Json>& startAgentsScript() { return m_start; }
  Script<QList<AgentCard>>& discoverWorkersScript() { return m_discover; }
  Script<StepConfigResponse>& stepConfigScript() { return m_stepConfig; }
  Script<Json>& containersFromCloudScript() { return m_containersFromCloud; }
  Script<Json>& syncModelsScript() { return m_syncModels; }
  Script<Json>& transferModelsScript() { return m_transferModels; }
  Script<Json>& setupNfsScript() { return m_setupNfs; }
  Script<Json>& suggestionsScript() { return m_suggestions; }
  Script<int>& clearSuggestionsScript() { return m_clearSuggestions; }
  Script<Json>& summaryMetricsScript() { return m_summaryMetrics; }
  Script<GenerateReportResponse>& reportScript() { return m_report; }
  StreamScript& validationStream() { return m_stream; }
  // Progress lines each of those three operations reports before it answers.
  QStringList& progressLines() { return m_progressLines; }

  void setSessionId(std::optional<QString> sessionId) override;
  void setSshUser(QString user) override;
  void setSshPassword(std::optional<QString> password) override;
  void setSshPort(int port) override;
  void setSshKeyFilePath(std::optional<QString> path) override;
  void setSshFanout(int width) override;
  void setBisectionOrder(BisectionOrder order) override;
  QString cloudBaseUrl() const override;
  QStringList uploadedHosts() const override;

  QCoro::Task<Json> submitClusterIps(QStringList hosts) override;
  QCoro::Task<Json> testNodes() override;
  QCoro::Task<Json> deployAgents() override;
  QCoro::Task<Json> startAgents() override;
  QCoro::Task<QList<AgentCard>> discoverWorkers() override;
  QByteArray agentToken() const override { return kAgentToken; }
  void useRunningAgents(const QStringList& hosts) override;
  QCoro::Task<Json> stopAgents() override;
  QCoro::AsyncGenerator<ValidationEvent> runValidationStream(IsPaused isPaused, BeforeStep onBeforeStep, int round,
                                                             QString sessionId) override;
  QCoro::Task<StepConfigResponse> getStepConfig(QString sessionId, QString step) override;
  QCoro::Task<> heartbeat(QString sessionId) override;
  QCoro::Task<> cancelSession(QString sessionId) override;
  QCoro::Task<> stopContainers() override;
  QCoro::Task<Json> getSuggestions(QString sessionId) override;
  QCoro::Task<int> clearSuggestions(QString sessionId) override;
  QCoro::Task<Json> fetchSummaryMetrics(QString sessionId) override;
  QCoro::Task<GenerateReportResponse> generateReport(QString sessionId) override;
  QCoro::Task<Json> setupNfs() override;
  QCoro::Task<Json> deployContainersFromCloud(ProgressCallback onProgress) override;
  QCoro::Task<Json> deployContainers(std::optional<QString> tarDirectory) override;
  QCoro::Task<Json> syncModelsToCloud(QString localModelRoot, QStringList modelIds,
                                      ProgressCallback onProgress) override;
  QCoro::Task<Json> transferModels(QString localModelRoot, QStringList modelIds, std::optional<QString> targetHost,
                                   ProgressCallback onProgress) override;
  void dispose() override;

 private:
  Json perHost(const char* flag, const char* value) const;

  Clock& m_clock;
  std::shared_ptr<FakeApiRecord> m_record = std::make_shared<FakeApiRecord>();
  Script<Json> m_submit;
  Script<Json> m_testNodes;
  Script<Json> m_deploy;
  Script<Json> m_start;
  Script<QList<AgentCard>> m_discover;
  Script<StepConfigResponse> m_stepConfig;
  Script<Json> m_containersFromCloud;
  Script<Json> m_syncModels;
  Script<Json> m_transferModels;
  Script<Json> m_setupNfs;
  Script<Json> m_suggestions;
  Script<int> m_clearSuggestions;
  Script<Json> m_summaryMetrics;
  Script<GenerateReportResponse> m_report;
  StreamScript m_stream;
  QStringList m_progressLines;
};

// A node-wide result map: {"success": success, "nodes": nodes}.
Json resultMap(bool success, Json nodes);

}  // namespace orvane::test
