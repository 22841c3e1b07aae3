#include "workflow/wizard/reachability_ladder.h"

#include "cluster/orvane_api.h"
#include "workflow/wizard/upload_rules.h"
#include "workflow/wizard/wizard_reports.h"

#include <algorithm>

namespace orvane {

QCoro::Task<Json> testNodesWithRetries(OrvaneApi& api, Clock& clock, int attempts,
                                       std::function<void(int attempt, int waitSeconds)> onRetry) {
  const int limit = std::clamp(attempts, 1, kSshAttempts);
  Json result;
  for (int attempt = 1;; ++attempt) {
    result = co_await api.testNodes();
    if (resultSucceeded(result) || attempt == limit) co_return result;
    const int wait = kSshRetryDelaysSeconds[size_t(attempt - 1)];
    if (onRetry) onRetry(attempt, wait);
    co_await clock.sleep(Millis(qint64(wait) * 1000));
  }
}

}  // namespace orvane
