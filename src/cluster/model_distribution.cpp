#include "cluster/model_distribution.h"

#include "cluster/artifact_digest.h"
#include "cluster/cluster_context.h"
#include "cluster/model_catalog.h"
#include "cluster/model_commands.h"
#include "common/errors.h"
#include "common/fan_out.h"
#include "common/file_chunks.h"
#include "common/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <utility>

namespace orvane {

namespace {

constexpr const char* kTag = "transferModels";
constexpr Millis kPrepareTimeout{10000};

void report(const ProgressCallback& onProgress, const QString& line) {
  if (onProgress) onProgress(line);
}

Json modelFailure(const QString& modelId, const QString& error) {
  return Json{{"model_id", modelId}, {"success", false}, {"error", error}};
}

void append(Json& entries, const Json& more) {
  for (const Json& entry : more) entries.push_back(entry);
}

// The transferable file names of a cloud listing, in listed order, and their published digests.
QStringList transferableCloudFiles(const Json& listing, QHash<QString, QString>* digests = nullptr) {
  QStringList names;
  for (const Json& file : listMember(listing, "files")) {
    if (!file.is_object()) continue;
    const auto name = textMember(file, "filename");
    if (!name || !isTransferableCloudFile(*name)) continue;
    names << *name;
    if (const auto digest = publishedSha256(file); digest && digests) digests->insert(*name, *digest);
  }
  return names;
}

Json fileFailure(const QString& modelId, const QString& filename, const QString& error) {
  return Json{{"model_id", modelId}, {"filename", filename}, {"success", false}, {"error", error}};
}

}  // namespace

ModelDistribution::ModelDistribution(ClusterContext& context, CacheDirFor cacheDirFor)
    : m_context(context), m_cacheDirFor(std::move(cacheDirFor)), m_cloudSync(context), m_presence(context) {}

QCoro::Task<Json> ModelDistribution::syncModelsToCloud(QString localModelRoot, QStringList modelIds,
                                                       ProgressCallback onProgress) {
  co_return co_await m_cloudSync.syncModelsToCloud(std::move(localModelRoot), std::move(modelIds),
                                                   std::move(onProgress));
}

QCoro::Task<Json> ModelDistribution::transferModels(QString localModelRoot, QStringList modelIds,
                                                    std::optional<QString> targetHost, ProgressCallback onProgress) {
  const QStringList targets = targetHost ? QStringList{*targetHost} : m_context.uploadedHosts;
  if (targets.isEmpty()) throw StateError(QStringLiteral("No target IPs for model transfer."));
  const QStringList models = catalogModelsIn(modelIds);
  const auto root = orvane::localModelRoot(localModelRoot);

  report(onProgress, QStringLiteral("Checking model presence on nodes..."));
  std::vector<std::pair<QString, QString>> checks;  // (model, target), every pair at once
  for (const QString& id : models)
    for (const QString& target : targets) checks.emplace_back(id, target);
  const auto check = [this](const std::pair<QString, QString>& c) {
    return m_presence.nodeHasModelWeights(c.second, c.first);
  };
  const std::vector<bool> present = co_await fanOutWindow(checks, m_context.sshSettings.fanout, check);
  std::map<QString, QStringList> missing;
  for (size_t i = 0; i < checks.size(); ++i)
    if (!present[i]) missing[checks[i].first] << checks[i].second;

  std::map<QString, std::optional<LocalModelSource>> local;
  QStringList fromCloud;
  for (const QString& id : models) {
    if (!missing.count(id)) continue;
    local[id] = findLocalModelSource(root, id);
    if (!local[id]) fromCloud << id;
  }
  const auto preRequest = [this](const QString& id) {
    return m_cloudSync.requestSyncUnlessBusy(id, kTag, [id] {
      logLine(kTag, QStringLiteral("pre-requesting sync for %1").arg(id));
    });
  };
  co_await fanOut(fromCloud, preRequest);

  Json entries = Json::array();
  for (const QString& id : models) {
    if (!missing.count(id)) {
      logLine(kTag, id + QStringLiteral(" already on all nodes — skipping"));
      report(onProgress, id + QStringLiteral(" already on all nodes (cached)"));
      entries.push_back(Json{{"model_id", id}, {"success", true}, {"skipped", true}});
      continue;
    }
    try {
      if (local[id])
        append(entries, co_await transferFromLocal(id, *local[id], missing[id], onProgress));
      else
        append(entries, co_await transferFromCloud(id, root, missing[id], onProgress));
    } catch (...) {
      entries.push_back(modelFailure(id, currentErrorText()));
    }
  }
  bool success = true;
  for (const Json& entry : entries)
    if (!entry["success"].get<bool>()) success = false;
  co_return Json{{"success", success}, {"models", std::move(entries)}};
}

QCoro::Task<Json> ModelDistribution::transferFromLocal(QString modelId, LocalModelSource source, QStringList targets,
                                                       ProgressCallback onProgress) {
  const QString count = QString::number(source.files.size());
  report(onProgress, QStringLiteral("Uploading %1 from local storage (%2 files)...").arg(modelId, count));
  logLine(kTag, QStringLiteral("%1: using local dir (%2 files from %3)").arg(modelId, count, source.directory));
  Json failures = Json::array();
  for (const QString& target : targets)
    append(failures, co_await sendFiles(modelId, source.directory, source.files, target, QStringLiteral("local")));
  if (!failures.empty()) co_return failures;
  co_return Json::array({co_await verifiedEntry(modelId, targets, int(source.files.size()), QStringLiteral("local"))});
}

QCoro::Task<Json> ModelDistribution::transferFromCloud(QString modelId, std::optional<QString> root,
                                                       QStringList targets, ProgressCallback onProgress) {
  report(onProgress, QStringLiteral("Syncing %1 from cloud...").arg(modelId));
  Json status;
  try {
    status = co_await m_cloudSync.ensureCloudModelReady(modelId);
  } catch (...) {
    status = Json{{"downloaded", false},
                  {"error", QStringLiteral("Failed to reach helvo-cloud model API: ") + currentErrorText()}};
  }
  if (!statusFlag(status, "downloaded")) {
    logLine(kTag, modelId + QStringLiteral(" not ready on cloud or local — skipping"));
    const QString fallback =
        root ? QStringLiteral("Model %1 not found in %2/%1 or on helvo-cloud").arg(modelId, *root)
             : QStringLiteral("Model %1 not yet downloaded on helvo-cloud").arg(modelId);
    co_return Json::array({modelFailure(modelId, nonEmptyString(status.value("error", Json())).value_or(fallback))});
  }

  QHash<QString, QString> digests;
  const QStringList listed = transferableCloudFiles(co_await m_context.cloud.listModelFiles(modelId), &digests);
  if (listed.isEmpty()) co_return Json::array({modelFailure(modelId, QStringLiteral("No files listed on helvo-cloud"))});
  if (std::none_of(listed.begin(), listed.end(), [](const QString& f) { return isModelWeightFile(f); })) {
    co_return Json::array({modelFailure(
        modelId,
        QStringLiteral("helvo-cloud listed files for %1, but no model weight files were available.").arg(modelId))});
  }

  const QString cacheDir = m_cacheDirFor(modelId);
  QDir().mkpath(cacheDir);
  Json failures = co_await downloadToCache(modelId, listed, digests, cacheDir, onProgress);
  if (!failures.empty()) co_return failures;

  // Only the listed (and checked) files go out, not whatever else lies in the cache.
  QStringList files;
  for (const QString& name : listed) files << cacheDir + QLatin1Char('/') + name;
  for (const QString& target : targets) {
    report(onProgress, QStringLiteral("Transferring %1 to %2 (%3 files)...")
                           .arg(modelId, target, QString::number(files.size())));
    // Best effort: a stale ".cache" must not ride along, and only the final check decides.
    co_await m_context.ssh.runCommand(prepareRemoteModelDirCommand(modelId), target, m_context.sshSettings,
                                      kPrepareTimeout);
    append(failures, co_await sendFiles(modelId, cacheDir, files, target, QStringLiteral("GUI -> node")));
  }
  if (!failures.empty()) co_return failures;
  co_return Json::array({co_await verifiedEntry(modelId, targets, int(listed.size()), QStringLiteral("cloud"))});
}

QCoro::Task<Json> ModelDistribution::downloadToCache(QString modelId, QStringList filenames,
                                                     QHash<QString, QString> digests, QString cacheDir,
                                                     ProgressCallback onProgress) {
  Json failures = Json::array();
  int fresh = 0;
  int cached = 0;
  int unverified = 0;
  for (const QString& filename : filenames) {
    const QString name = modelId + QLatin1Char('/') + filename;
    const auto relative = safeModelRelativePath(filename);
    if (!relative) {
      logLine(kTag, QStringLiteral("refused file name from helvo-cloud: ") + name);
      failures.push_back(fileFailure(modelId, filename,
                                     QStringLiteral("Failed to download %1 from cloud: the file name leads outside "
                                                    "the model directory")
                                         .arg(filename)));
      continue;
    }
    const QString path = cacheDir + QLatin1Char('/') + *relative;
    const std::optional<QString> digest =
        digests.contains(filename) ? std::optional<QString>(digests.value(filename)) : std::nullopt;
    if (!digest) ++unverified;
    const QFileInfo info(path);
    if (info.isFile() && info.size() > 0) {
      const LocalDigest local = co_await checkLocalDigest(path, digest);
      if (local.check != DigestCheck::mismatch) {
        logLine(kTag, QStringLiteral("cached locally: ") + name);
        ++cached;
        continue;
      }
      // A damaged or swapped cache file is replaced by the published one.
      logLine(kTag, digestMismatchText(path, *digest, local.actual) + QStringLiteral("; downloading again"));
      report(onProgress, QStringLiteral("Cached %1 failed its SHA-256 check; downloading it again...").arg(name));
      QFile::remove(path);
    }
    report(onProgress, QStringLiteral("Downloading %1 to GUI...").arg(name));
    logLine(kTag, QStringLiteral("cloud -> GUI: ") + name);
    QString error;
    try {
      if (!QDir().mkpath(info.absolutePath()))
        throw FileSystemError(QStringLiteral("Cannot create directory, path = '%1'").arg(info.absolutePath()));
      co_await writeStreamToFile(m_context.cloud.streamModelFile(modelId, filename), path);
      const LocalDigest downloaded = co_await checkLocalDigest(path, digest);
      if (downloaded.check == DigestCheck::mismatch) {
        QFile::remove(path);
        throw FileSystemError(digestMismatchText(QStringLiteral("the downloaded file"), *digest, downloaded.actual));
      }
      ++fresh;
    } catch (...) {
      error = currentErrorText();
    }
    if (!error.isEmpty()) {
      logLine(kTag, QStringLiteral("download failed: %1: %2").arg(name, error));
      failures.push_back(
          fileFailure(modelId, filename, QStringLiteral("Failed to download %1 from cloud: %2").arg(filename, error)));
    }
  }
  logLine(kTag, QStringLiteral("%1: downloaded=%2, cached=%3, total=%4")
                    .arg(modelId, QString::number(fresh), QString::number(cached), QString::number(filenames.size())));
  report(onProgress, QStringLiteral("%1 downloaded to GUI (%2 new, %3 cached)")
                         .arg(modelId, QString::number(fresh), QString::number(cached)));
  if (unverified > 0)
    report(onProgress, QStringLiteral("%1: %2 of %3 files are unverified: helvo-cloud publishes no SHA-256 for them")
                           .arg(modelId, QString::number(unverified), QString::number(filenames.size())));
  co_return failures;
}

QCoro::Task<Json> ModelDistribution::sendFiles(QString modelId, QString directory, QStringList files, QString target,
                                               QString label) {
  Json failures = Json::array();
  for (const QString& file : files) {
    const QString relative = relativeModelPath(directory, file);
    const auto failed = [&](const QString& error) {
      failures.push_back(Json{{"model_id", modelId},
                              {"filename", relative},
                              {"node", target},
                              {"success", false},
                              {"error", error}});
    };
    // A local name such as "..\\x" reads as a path upward once separators are unified.
    if (!safeModelRelativePath(relative)) {
      failed(QStringLiteral("Refused %1: the file name leads outside the model directory").arg(relative));
      continue;
    }
    logLine(kTag, QStringLiteral("%1: %2/%3 -> %4").arg(label, modelId, relative, target));
    const SshResult result = co_await m_context.ssh.sftpWriteStream(
        readFileChunks(file), target, m_context.sshSettings, remoteModelDir(modelId) + QLatin1Char('/') + relative);
    if (!result.success) failed(result.error.value_or(QStringLiteral("transfer failed")));
  }
  co_return failures;
}

QCoro::Task<Json> ModelDistribution::verifiedEntry(QString modelId, QStringList targets, int files, QString source) {
  if (co_await m_presence.verifyModelWeightsOnTargets(modelId, targets))
    co_return Json{{"model_id", modelId}, {"success", true}, {"files", files}, {"source", source}};
  co_return modelFailure(modelId, QStringLiteral("Transferred %1 files for %2, but no model weights were found on "
                                                 "target nodes.")
                                      .arg(source, modelId));
}

}  // namespace orvane
