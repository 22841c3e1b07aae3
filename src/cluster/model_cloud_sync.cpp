#include "cluster/model_cloud_sync.h"

#include "cluster/cluster_context.h"
#include "cluster/model_catalog.h"
#include "cluster/model_files.h"
#include "common/errors.h"
#include "common/fan_out.h"
#include "common/log.h"

namespace orvane {

namespace {

constexpr const char* kTransferTag = "transferModels";

QString memberText(const Json& status, const char* key) {
  const auto it = status.find(key);
  return it == status.end() ? QStringLiteral("null") : toQ(it->dump());
}

// "42" for a progress of 0.42; nothing when the status carries no number.
std::optional<QString> percent(const Json& status) {
  const auto it = status.find("progress");
  if (it == status.end() || !it->is_number()) return std::nullopt;
  return QString::number(it->get<double>() * 100.0, 'f', 0);
}

bool hasError(const Json& status) { return status.contains("error") && nonEmptyString(status["error"]).has_value(); }

void report(const ProgressCallback& onProgress, const QString& line) {
  if (onProgress) onProgress(line);
}

}  // namespace

QCoro::Task<Json> ModelCloudSync::ensureCloudModelReady(QString modelId) {
  CloudClient& cloud = m_context.cloud;
  Clock& clock = m_context.clock;
  Json status = co_await cloud.getModelStatus(modelId);
  if (statusFlag(status, "downloaded")) co_return status;
  if (!statusFlag(status, "downloading")) {
    logLine(kTransferTag, QStringLiteral("requesting sync for %1 on helvo-cloud").arg(modelId));
    status = co_await cloud.startModelSync(modelId);
  }
  const Millis deadline = clock.now() + kReadyDeadline;
  bool unanswered = false;
  try {
    for (;;) {
      if (statusFlag(status, "downloaded") || hasError(status)) co_return status;
      if (clock.now() >= deadline) break;
      co_await clock.sleep(kPollInterval);
      // No request starts at the deadline, and one pending there is abandoned.
      if (clock.now() >= deadline) break;
      status = co_await cloud.getModelStatus(modelId, deadline - clock.now());
      const auto progress = percent(status);
      logLine(kTransferTag, QStringLiteral("waiting for %1 (downloaded=%2, downloading=%3%4)")
                                .arg(modelId, memberText(status, "downloaded"), memberText(status, "downloading"),
                                     progress ? QStringLiteral(", progress=") + *progress + QLatin1Char('%') : QString()));
      if (statusFlag(status, "downloaded")) co_return status;
      if (statusFlag(status, "downloading") || hasError(status)) continue;
      if (clock.now() >= deadline) break;
      logLine(kTransferTag, QStringLiteral("re-requesting sync for %1").arg(modelId));
      status = co_await cloud.startModelSync(modelId, deadline - clock.now());
    }
  } catch (const TimeoutError&) {
    unanswered = true;
  }
  Json timedOut = status;
  if (statusFlag(status, "downloading")) {
    const auto progress = percent(status);
    timedOut["error"] = QStringLiteral("Timed out waiting for %1 to finish syncing on helvo-cloud").arg(modelId) +
                        (progress ? QStringLiteral(" (") + *progress + QStringLiteral("%)") : QString());
  } else {
    timedOut["error"] = QStringLiteral("Timed out waiting for %1 to become available on helvo-cloud").arg(modelId);
  }
  if (unanswered)
    timedOut["error"] = timedOut["error"].get<std::string>() +
                        QStringLiteral(" (the cloud did not answer before the %1 s deadline)")
                            .arg(kReadyDeadline.count() / 1000)
                            .toStdString();
  co_return timedOut;
}

QCoro::Task<bool> ModelCloudSync::requestSyncUnlessBusy(QString modelId, const char* tag,
                                                        std::function<void()> onRequest) {
  try {
    const Json status = co_await m_context.cloud.getModelStatus(modelId);
    if (statusFlag(status, "downloaded") || statusFlag(status, "downloading")) co_return false;
    if (onRequest) onRequest();
    co_await m_context.cloud.startModelSync(modelId);
    co_return true;
  } catch (...) {
    logLine(tag, QStringLiteral("failed to request sync for %1: %2").arg(modelId, currentErrorText()));
  }
  co_return false;
}

QCoro::Task<Json> ModelCloudSync::syncModelsToCloud(QString localModelRoot, QStringList modelIds,
                                                    ProgressCallback onProgress) {
  const auto root = orvane::localModelRoot(localModelRoot);
  Json entries = Json::array();
  QStringList needCloud;
  for (const QString& id : catalogModelsIn(modelIds)) {
    if (findLocalModelSource(root, id)) {
      report(onProgress, id + QStringLiteral(" found locally, skipping cloud sync"));
      entries.push_back(Json{{"model_id", id}, {"ready", true}, {"source", "local"}});
    } else {
      needCloud << id;
    }
  }

  const auto request = [this, onProgress](const QString& id) {
    return requestSyncUnlessBusy(id, "syncModelsToCloud", [onProgress, id] {
      report(onProgress, QStringLiteral("Requesting sync for %1...").arg(id));
    });
  };
  co_await fanOut(needCloud, request);

  bool success = true;
  for (const QString& id : needCloud) {
    report(onProgress, QStringLiteral("Waiting for %1 to be ready on cloud...").arg(id));
    Json entry;
    try {
      const Json status = co_await ensureCloudModelReady(id);
      if (statusFlag(status, "downloaded")) {
        report(onProgress, id + QStringLiteral(" ready on cloud"));
        entry = Json{{"model_id", id}, {"ready", true}, {"source", "cloud"}};
      } else {
        const QString reason = nonEmptyString(status.value("error", Json()))
                                   .value_or(id + QStringLiteral(" not available on cloud"));
        report(onProgress, id + QStringLiteral(" sync failed: ") + reason);
        entry = Json{{"model_id", id}, {"ready", false}, {"error", reason}};
      }
    } catch (...) {
      const QString error = currentErrorText();
      report(onProgress, id + QStringLiteral(" sync error: ") + error);
      entry = Json{{"model_id", id}, {"ready", false}, {"error", error}};
    }
    if (!entry["ready"].get<bool>()) success = false;
    entries.push_back(std::move(entry));
  }
  co_return Json{{"success", success}, {"models", std::move(entries)}};
}

}  // namespace orvane
