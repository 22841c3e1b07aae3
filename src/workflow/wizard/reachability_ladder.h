#pragma once

#include "common/clock.h"
#include "common/json.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace orvane {

class OrvaneApi;

// testNodes until every node answers or `attempts` (1 to kSshAttempts) were made, waiting the
// wizard's schedule between them; `onRetry(attempt, waitSeconds)` before each wait. The last result.
QCoro::Task<Json> testNodesWithRetries(OrvaneApi& api, Clock& clock, int attempts,
                                       std::function<void(int attempt, int waitSeconds)> onRetry);

}  // namespace orvane
