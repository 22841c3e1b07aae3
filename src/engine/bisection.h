#pragma once

#include "engine/check_deadline.h"
#include "engine/check_execution.h"
#include "engine/reverse_plan.h"
#include "engine/validation_event.h"
#include "engine/worker_set.h"

#include <QStringList>

#include <QCoro/QCoroAsyncGenerator>

namespace orvane {

class A2aClient;

// Narrows a failing step down by running it again on halves of `urls`, one half after the
// other, recursively, until single failing nodes are isolated or the failure needs both
// halves together. These runs are neither counted nor reported as check results; a check
// missing its deadline on a node fails like any failure, so a hanging node is isolated too
// (at once when `silent` already holds its agent).
QCoro::AsyncGenerator<ValidationEvent> bisect(A2aClient& client, WorkerSet workers, ReverseStep step, QStringList urls,
                                              CheckDeadlines deadlines = {}, SilentAgentsPtr silent = {});

}  // namespace orvane
