#pragma once

#include "history/history_recorder.h"
#include "page_fixture.h"
#include "support/run_events.h"

namespace orvane::test {

// A page that went through the wizard with four hosts and shows the dashboard, ready to
// run a validation. Records every event line with the virtual time it was written.
struct DashboardFixture : PageFixture {
  static inline const QByteArray kHosts = "10.0.0.1\n10.0.0.2\n10.0.0.3\n10.0.0.4\n";

  QList<std::pair<qint64, QString>> timedEvents;
  int previewRequests = 0;
  std::vector<std::unique_ptr<Clock::Ticket>> tickets;

  DashboardFixture() {
    choose(QStringLiteral("cluster.txt"), kHosts);
    await(state->wizardUploadIp());
    await(state->wizardRunDeploy());
    EXPECT_EQ(state->actionState(FlowAction::runValidation), ActionState::available);
    QObject::connect(state.get(), &PrototypePageState::changed, [this, seen = state->eventsAppended()]() mutable {
      const quint64 fresh = state->eventsAppended() - seen;
      for (quint64 k = fresh; k > 0; --k)
        timedEvents.append({clock.now().count(), state->eventLog()[qsizetype(k - 1)]});
      seen = state->eventsAppended();
    });
    QObject::connect(state.get(), &PrototypePageState::reportPreviewRequested, [this] { ++previewRequests; });
  }

  const PageData& page() const { return state->page(); }
  ActionState stateOf(FlowAction action) const { return state->actionState(action); }
  void tap(FlowAction action) { await(state->handleActionTap(action)); }
  void runValidation() { tap(FlowAction::runValidation); }

  // Lets `ms` of virtual time pass (the page's own timers and loops run meanwhile).
  void pass(Millis ms) {
    await([](Clock& c, Millis d) -> QCoro::Task<> { co_await c.sleep(d); }(clock, ms));
  }
  // Runs `action` at `after` from now on the virtual clock.
  void at(Millis after, std::function<void()> action) { tickets.push_back(clock.schedule(after, std::move(action))); }

  // The event lines written since the fixture was set up, in order.
  QStringList newEvents() const {
    QStringList lines;
    for (const auto& [ms, line] : timedEvents) lines << line;
    return lines;
  }
  // Records campaign `id` of the command line into the run history: a passed round of the four
  // hosts in which node 2's first check measured twice the 102 TFLOPS the page's runs give it.
  // That check's id.
  static QString recordFasterBaseline(const QString& id) {
    std::vector<ValidationEvent> events = planRunEvents(PlanRun{});
    QString check;
    for (ValidationEvent& event : events) {
      if (event.type == QLatin1String("test_result") && event.data["node"] == "gpu-node-02") {
        event.data["metrics"]["tflops"] = 204.0;
        check = QString::fromStdString(event.data["test_id"].get<std::string>());
        break;
      }
    }
    auto history = HistoryRecorder::openDefault(id, QStringLiteral("run"));
    EXPECT_TRUE(history->recording());
    history->beginRound(1);
    for (const ValidationEvent& event : events) history->onEvent(event);
    history->finish(std::nullopt);
    return check;
  }

  qint64 timeOf(const QString& line) const {
    for (const auto& [ms, text] : timedEvents)
      if (text == line) return ms;
    return -1;
  }
};

}  // namespace orvane::test
