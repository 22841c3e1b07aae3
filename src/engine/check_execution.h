#pragma once

#include "common/json.h"
#include "engine/check_deadline.h"
#include "engine/reverse_plan.h"
#include "engine/worker_set.h"

#include <QStringList>

#include <QCoro/QCoroAsyncGenerator>

namespace orvane {

class A2aClient;

// Runs the step's checks one after another, each on every worker in `urls` at once, and
// yields one check record per check and worker in the order the agents answer. Agent
// failures, and replies missing at their deadline, become failed records; the stream itself
// does not fail because of an agent.
QCoro::AsyncGenerator<Json> executeStep(A2aClient& client, WorkerSet workers, ReverseStep step, QStringList urls,
                                        CheckDeadlines deadlines = {});

// The message payload of one check on the worker at `rank` of `urls`.
Json checkPayload(const WorkerSet& workers, const QString& checkId, const QStringList& urls, int rank);

}  // namespace orvane
