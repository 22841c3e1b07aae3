#pragma once

#include "cluster/orvane_api.h"
#include "cluster/status_flag.h"
#include "common/json.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

namespace orvane {

struct ClusterContext;

// Makes models ready on the cloud: requests syncs and waits, in virtual-testable time,
// until each model can be downloaded.
class ModelCloudSync {
 public:
  static constexpr Millis kReadyDeadline{1200LL * 1000};
  static constexpr Millis kPollInterval{5000};

  explicit ModelCloudSync(ClusterContext& context) : m_context(context) {}

  // Result map {"success", "models"}: models found locally first, then those checked on the
  // cloud, each group in catalog order.
  QCoro::Task<Json> syncModelsToCloud(QString localModelRoot, QStringList modelIds, ProgressCallback onProgress);

  // Waits until the model is downloaded on the cloud, reports an error or the deadline
  // passes; returns the last status (with a time-out "error" after the deadline). Cloud
  // failures are raised.
  QCoro::Task<Json> ensureCloudModelReady(QString modelId);

  // Reads the status and asks for a sync unless the cloud has or is fetching the model;
  // `onRequest` runs just before asking. Failures are printed under `tag` and swallowed.
  // True when a sync was requested.
  QCoro::Task<bool> requestSyncUnlessBusy(QString modelId, const char* tag, std::function<void()> onRequest);

 private:
  ClusterContext& m_context;
};


}  // namespace orvane
