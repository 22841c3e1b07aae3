#pragma once

#include "cluster/model_cloud_sync.h"
#include "cluster/model_files.h"
#include "cluster/model_presence.h"
#include "cluster/orvane_api.h"
#include "common/json.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace orvane {

struct ClusterContext;

// Puts model weights onto the nodes' shared model directory: from the user's local model
// directory when it holds them, else from the cloud through a cache on this workstation.
// Files go one at a time, each streamed from disk; nodes that already hold a model are skipped.
class ModelDistribution {
 public:
  // Where the cloud files of a model are cached on this workstation.
  using CacheDirFor = std::function<QString(const QString& modelId)>;

  explicit ModelDistribution(ClusterContext& context, CacheDirFor cacheDirFor = &defaultModelCacheDir);

  // {"success", "models": [{"model_id", "ready", "source"|"error"}]}.
  QCoro::Task<Json> syncModelsToCloud(QString localModelRoot, QStringList modelIds, ProgressCallback onProgress);

  // {"success", "models"}: one entry per model, or one per failed file. `targetHost` absent
  // means every uploaded host; no target at all raises StateError.
  QCoro::Task<Json> transferModels(QString localModelRoot, QStringList modelIds, std::optional<QString> targetHost,
                                   ProgressCallback onProgress);

  ModelCloudSync& cloudSync() { return m_cloudSync; }
  ModelPresence& presence() { return m_presence; }

 private:
  // Each returns the model's entries.
  QCoro::Task<Json> transferFromLocal(QString modelId, LocalModelSource source, QStringList targets,
                                      ProgressCallback onProgress);
  QCoro::Task<Json> transferFromCloud(QString modelId, std::optional<QString> root, QStringList targets,
                                      ProgressCallback onProgress);
  // Fetches the listed files missing from the cache, or cached with another digest than the
  // published one (`digests`: file name -> SHA-256); the entries of files that failed.
  QCoro::Task<Json> downloadToCache(QString modelId, QStringList filenames, QHash<QString, QString> digests,
                                    QString cacheDir, ProgressCallback onProgress);
  // Streams `files` below `directory` to one node; the entries of files that failed.
  QCoro::Task<Json> sendFiles(QString modelId, QString directory, QStringList files, QString target,
                              QString label);
  // The summary entry once every file arrived: success when all targets now hold weights.
  QCoro::Task<Json> verifiedEntry(QString modelId, QStringList targets, int files, QString source);

  ClusterContext& m_context;
  CacheDirFor m_cacheDirFor;
  ModelCloudSync m_cloudSync;
  ModelPresence m_presence;
};

}  // namespace orvane
