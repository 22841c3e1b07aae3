#include "engine/bisection.h"

#include "engine/check_execution.h"
#include "engine/check_record.h"

#include <QCoro/QCoroTask>

namespace orvane {

namespace {

QCoro::Task<bool> stepPasses(A2aClient& client, WorkerSet workers, ReverseStep step, QStringList urls,
                             CheckDeadlines deadlines, SilentAgentsPtr silent) {
  bool passed = true;
  QCORO_FOREACH(const Json& record, executeStep(client, workers, step, urls, deadlines, silent)) {
    passed = passed && checkPassed(recordData(record));
  }
  co_return passed;
}

QCoro::Task<std::vector<ValidationEvent>> drain(QCoro::AsyncGenerator<ValidationEvent> events) {
  std::vector<ValidationEvent> out;
  QCORO_FOREACH(ValidationEvent event, events) { out.push_back(std::move(event)); }
  co_return out;
}

}  // namespace

QCoro::AsyncGenerator<ValidationEvent> bisect(A2aClient& client, WorkerSet workers, ReverseStep step,
                                              QStringList urls, CheckDeadlines deadlines, SilentAgentsPtr silent,
                                              BisectionOrder order) {
  if (urls.size() <= 1) {
    co_yield events::bisectionIsolated(step.id, urls.isEmpty() ? QString() : workers.nodeIdForUrl(urls.first(), 0));
    co_return;
  }
  const qsizetype half = urls.size() / 2;
  const QStringList first = urls.mid(0, half);
  const QStringList second = urls.mid(half);
  co_yield events::bisectionSplit(step.id, int(urls.size()), int(first.size()), int(second.size()));

  bool firstPasses = false, secondPasses = false;
  if (order == BisectionOrder::sequential) {
    firstPasses = co_await stepPasses(client, workers, step, first, deadlines, silent);
    secondPasses = co_await stepPasses(client, workers, step, second, deadlines, silent);
  } else {
    // Tasks start at once: both halves are on their way before either is awaited.
    QCoro::Task<bool> firstRun = stepPasses(client, workers, step, first, deadlines, silent);
    QCoro::Task<bool> secondRun = stepPasses(client, workers, step, second, deadlines, silent);
    firstPasses = co_await firstRun;
    secondPasses = co_await secondRun;
  }

  if (firstPasses && secondPasses) {
    co_yield events::bisectionBothHalvesPass(step.id);
    co_return;
  }
  if (firstPasses) {
    co_yield events::bisectionSecondHalfFailed(step.id);
  } else if (secondPasses) {
    co_yield events::bisectionFirstHalfFailed(step.id);
  } else {
    co_yield events::bisectionBothHalvesFailed(step.id);
  }
  if (!firstPasses && !secondPasses && order == BisectionOrder::concurrent) {
    QCoro::Task<std::vector<ValidationEvent>> secondNarrowing =
        drain(bisect(client, workers, step, second, deadlines, silent, order));
    QCORO_FOREACH(ValidationEvent event, bisect(client, workers, step, first, deadlines, silent, order)) {
      co_yield std::move(event);
    }
    std::vector<ValidationEvent> held = co_await secondNarrowing;
    for (ValidationEvent& event : held) co_yield std::move(event);
    co_return;
  }
  if (!firstPasses) {
    QCORO_FOREACH(ValidationEvent event, bisect(client, workers, step, first, deadlines, silent, order)) {
      co_yield std::move(event);
    }
  }
  if (!secondPasses) {
    QCORO_FOREACH(ValidationEvent event, bisect(client, workers, step, second, deadlines, silent, order)) {
      co_yield std::move(event);
    }
  }
}

}  // namespace orvane
