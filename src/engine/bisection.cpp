#include "engine/bisection.h"

#include "engine/check_execution.h"
#include "engine/check_record.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace orvane {

namespace {

// Set once the consumer drops the stream: the halves still running as tasks start no more checks.
using Abandoned = std::shared_ptr<bool>;

QCoro::Task<bool> stepPasses(A2aClient& client, WorkerSet workers, ReverseStep step, QStringList urls,
                             CheckDeadlines deadlines, SilentAgentsPtr silent, Abandoned abandoned) {
  bool passed = true;
  if (*abandoned) co_return false;
  QCORO_FOREACH(const Json& record, executeStep(client, workers, step, urls, deadlines, silent)) {
    // Leaving the loop drops the step's stream before its next check starts.
    if (*abandoned) co_return false;
    passed = passed && checkPassed(recordData(record));
  }
  co_return passed;
}

QCoro::Task<std::vector<ValidationEvent>> drain(QCoro::AsyncGenerator<ValidationEvent> events) {
  std::vector<ValidationEvent> out;
  QCORO_FOREACH(ValidationEvent event, events) { out.push_back(std::move(event)); }
  co_return out;
}

QCoro::AsyncGenerator<ValidationEvent> narrow(A2aClient& client, WorkerSet workers, ReverseStep step,
                                              QStringList urls, CheckDeadlines deadlines, SilentAgentsPtr silent,
                                              BisectionOrder order, Abandoned abandoned) {
  if (*abandoned) co_return;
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
    firstPasses = co_await stepPasses(client, workers, step, first, deadlines, silent, abandoned);
    secondPasses = co_await stepPasses(client, workers, step, second, deadlines, silent, abandoned);
  } else {
    // Tasks start at once: both halves are on their way before either is awaited.
    QCoro::Task<bool> firstRun = stepPasses(client, workers, step, first, deadlines, silent, abandoned);
    QCoro::Task<bool> secondRun = stepPasses(client, workers, step, second, deadlines, silent, abandoned);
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
        drain(narrow(client, workers, step, second, deadlines, silent, order, abandoned));
    QCORO_FOREACH(ValidationEvent event, narrow(client, workers, step, first, deadlines, silent, order, abandoned)) {
      co_yield std::move(event);
    }
    std::vector<ValidationEvent> held = co_await secondNarrowing;
    for (ValidationEvent& event : held) co_yield std::move(event);
    co_return;
  }
  if (!firstPasses) {
    QCORO_FOREACH(ValidationEvent event, narrow(client, workers, step, first, deadlines, silent, order, abandoned)) {
      co_yield std::move(event);
    }
  }
  if (!secondPasses) {
    QCORO_FOREACH(ValidationEvent event, narrow(client, workers, step, second, deadlines, silent, order, abandoned)) {
      co_yield std::move(event);
    }
  }
}

}  // namespace

QCoro::AsyncGenerator<ValidationEvent> bisect(A2aClient& client, WorkerSet workers, ReverseStep step,
                                              QStringList urls, CheckDeadlines deadlines, SilentAgentsPtr silent,
                                              BisectionOrder order) {
  // A dropped generator destroys this frame, but QCoro lets the halves' tasks run on: tell them.
  struct Guard {
    Abandoned flag = std::make_shared<bool>(false);
    ~Guard() { *flag = true; }
  } guard;
  QCORO_FOREACH(ValidationEvent event, narrow(client, workers, std::move(step), std::move(urls), std::move(deadlines),
                                              std::move(silent), order, guard.flag)) {
    co_yield std::move(event);
  }
}

}  // namespace orvane
