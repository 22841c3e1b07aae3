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

}  // namespace

QCoro::AsyncGenerator<ValidationEvent> bisect(A2aClient& client, WorkerSet workers, ReverseStep step,
                                              QStringList urls, CheckDeadlines deadlines, SilentAgentsPtr silent) {
  if (urls.size() <= 1) {
    co_yield events::bisectionIsolated(step.id, urls.isEmpty() ? QString() : workers.nodeIdForUrl(urls.first(), 0));
    co_return;
  }
  const qsizetype half = urls.size() / 2;
  const QStringList first = urls.mid(0, half);
  const QStringList second = urls.mid(half);
  co_yield events::bisectionSplit(step.id, int(urls.size()), int(first.size()), int(second.size()));

  const bool firstPasses = co_await stepPasses(client, workers, step, first, deadlines, silent);
  const bool secondPasses = co_await stepPasses(client, workers, step, second, deadlines, silent);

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
  if (!firstPasses) {
    QCORO_FOREACH(ValidationEvent event, bisect(client, workers, step, first, deadlines, silent)) { co_yield std::move(event); }
  }
  if (!secondPasses) {
    QCORO_FOREACH(ValidationEvent event, bisect(client, workers, step, second, deadlines, silent)) { co_yield std::move(event); }
  }
}

}  // namespace orvane
