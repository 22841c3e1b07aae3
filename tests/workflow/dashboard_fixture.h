#pragma once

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
  qint64 timeOf(const QString& line) const {
    for (const auto& [ms, text] : timedEvents)
      if (text == line) return ms;
    return -1;
  }
};

}  // namespace orvane::test
