#include "cluster/cloud_container_distribution.h"

#include "cluster/artifact_digest.h"
#include "cluster/container_cache_dir.h"
#include "cluster/container_remote_scripts.h"
#include "common/errors.h"
#include "common/fan_out.h"
#include "common/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QUrl>

namespace orvane {

namespace {

constexpr const char* kTag = "deployContainersFromCloud";

QString valueText(const Json& status, const char* key) {
  if (!status.is_object() || !status.contains(key)) return QStringLiteral("null");
  return toQ(status.at(key).dump());
}

Json earlyFailure(const QString& error) {
  return Json{{"success", false}, {"error", error}, {"images", Json::array()}};
}

}  // namespace

QString catalogText(const Json& entry, const char* key) {
  if (!entry.is_object() || !entry.contains(key) || entry.at(key).is_null()) return QString();
  const Json& value = entry.at(key);
  return value.is_string() ? toQ(value.get_ref<const std::string&>()) : toQ(value.dump());
}

bool isLoopbackHost(const QString& host) {
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

QString readinessError(const Json& status) {
  return catalogText(status, "error").trimmed();
}

void reportProgress(const ProgressCallback& onProgress, const QString& line) {
  if (onProgress) onProgress(line);
}

void reportUnverified(const ProgressCallback& onProgress, const QString& tarName) {
  logLine(kTag, QStringLiteral("no SHA-256 published for %1; unverified (size check only)").arg(tarName));
  reportProgress(onProgress, QStringLiteral("Container %1 is unverified: helvo-cloud publishes no SHA-256 for it").arg(tarName));
}

QCoro::Task<Json> CloudContainerDistribution::deployContainersFromCloud(ProgressCallback onProgress) {
  m_context.requireHosts();
  const QString cacheDirectory = defaultContainerCacheDir();
  logLine(kTag, QStringLiteral("cache dir: ") + cacheDirectory);

  // The catalog comes first so that a cloud outage ends the operation before any node is contacted.
  reportProgress(onProgress, QStringLiteral("Fetching container catalog from cloud..."));
  Json catalog;
  try {
    catalog = listMember(co_await m_context.cloud.getContainerStatus(), "containers");
  } catch (const std::exception& e) {
    co_return earlyFailure(QStringLiteral("Failed to reach helvo-cloud container API: ") + errorText(e));
  }
  logLine(kTag, QStringLiteral("catalog has %1 entries").arg(catalog.size()));

  reportProgress(onProgress, QStringLiteral("Detecting GPU vendors on nodes..."));
  const NodeVendors nodeVendors = co_await m_local.detectNodeVendors(m_context.uploadedHosts);
  QStringList vendors = detectedVendors(nodeVendors);
  logLine(kTag, QStringLiteral("detected node vendors: ") + nodeVendors.describe());
  logLine(kTag, QStringLiteral("detected vendors: ") + describeSet(vendors));

  if (vendors.isEmpty()) {
    for (const Json& entry : catalog) {
      const QString vendor = catalogText(entry, "vendor").trimmed().toLower();
      if (isSupportedVendor(vendor) && !vendors.contains(vendor)) vendors << vendor;
    }
    logLine(kTag, QStringLiteral("all node vendors unknown; falling back to catalog vendors: ") + describeSet(vendors));
    if (vendors.isEmpty())
      co_return earlyFailure(
          QStringLiteral("Unable to detect node GPU vendors and helvo-cloud catalog has no supported vendor entries."));
  }

  // Starts the cloud's slow fetches for all vendors at once.
  QStringList syncIds;
  for (const Json& entry : catalog) {
    const QString id = catalogText(entry, "container_id");
    if (vendors.contains(catalogText(entry, "vendor")) && !id.isEmpty() && !statusFlag(entry, "available") &&
        !statusFlag(entry, "downloading"))
      syncIds << id;
  }
  co_await fanOut(syncIds, [this](const QString& id) { return requestSync(id); });

  const std::optional<QString> hub = co_await detectNfsServerIp();
  if (hub && m_context.uploadedHosts.contains(*hub)) {
    // A hub on this workstation shares its loopback; any other node would reach nothing there.
    const QString cloudHost = QUrl(m_context.cloud.baseUrl()).host();
    if (!isLoopbackHost(cloudHost) || isLoopbackHost(*hub))
      co_return co_await deployThroughNfsHub(*hub, vendors, nodeVendors, catalog, cacheDirectory, onProgress);
    logLine(kTag, QStringLiteral("not using NFS hub %1: cloud host %2 is a loopback address").arg(*hub, cloudHost));
    reportProgress(onProgress, QStringLiteral("Not using NFS hub %1: helvo-cloud is at the loopback address %2, "
                                              "which the nodes cannot reach; copying through this workstation.")
                                   .arg(*hub, cloudHost));
  }
  co_return co_await deployThroughWorkstation(catalog, vendors, cacheDirectory, onProgress);
}

QCoro::Task<bool> CloudContainerDistribution::requestSync(QString containerId) {
  if (!isSafeContainerId(containerId)) {
    logLine(kTag, QStringLiteral("refusing container id \"%1\": not a plain name").arg(containerId));
    co_return false;
  }
  logLine(kTag, QStringLiteral("pre-requesting sync for ") + containerId);
  try {
    co_await m_context.cloud.startContainerSync(containerId);
    co_return true;
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("failed to request sync for %1: %2").arg(containerId, errorText(e)));
    co_return false;
  }
}

QCoro::Task<Json> CloudContainerDistribution::ensureCloudContainerReady(QString containerId) {
  Json status = co_await m_context.cloud.getContainerInfo(containerId);
  if (statusFlag(status, "available")) co_return status;
  if (!statusFlag(status, "downloading")) {
    logLine(kTag, QStringLiteral("requesting sync for %1 on helvo-cloud").arg(containerId));
    status = co_await m_context.cloud.startContainerSync(containerId);
  }
  const Millis deadline = m_context.clock.now() + kReadinessDeadline;
  const auto timedOut = [&](const Json& last, const QString& detail) {
    Json result = last.is_object() ? last : Json::object();
    result["error"] =
        QStringLiteral("Timed out waiting for container %1 to sync on helvo-cloud").arg(containerId) + detail;
    return result;
  };
  try {
    while (true) {
      if (statusFlag(status, "available") || !readinessError(status).isEmpty()) co_return status;
      if (m_context.clock.now() >= deadline) co_return timedOut(status, QString());
      co_await m_context.clock.sleep(kReadinessPoll);
      // No request starts at the deadline, and one pending there is abandoned.
      if (m_context.clock.now() >= deadline) co_return timedOut(status, QString());
      status = co_await m_context.cloud.getContainerInfo(containerId, deadline - m_context.clock.now());
      logLine(kTag, QStringLiteral("waiting for %1 (available=%2, downloading=%3)")
                        .arg(containerId, valueText(status, "available"), valueText(status, "downloading")));
      if (statusFlag(status, "available")) co_return status;
      if (statusFlag(status, "downloading") || !readinessError(status).isEmpty()) continue;
      // The service stopped without a result: ask again.
      logLine(kTag, QStringLiteral("re-requesting sync for ") + containerId);
      if (m_context.clock.now() >= deadline) co_return timedOut(status, QString());
      status = co_await m_context.cloud.startContainerSync(containerId, deadline - m_context.clock.now());
    }
  } catch (const TimeoutError&) {
    co_return timedOut(status, QStringLiteral(" (the cloud did not answer before the %1 s deadline)")
                                   .arg(kReadinessDeadline.count() / 1000));
  }
}

QCoro::Task<Json> CloudContainerDistribution::deployThroughWorkstation(Json catalog, QStringList vendors,
                                                                       QString cacheDirectory,
                                                                       ProgressCallback onProgress) {
  bool ok = true;
  int downloaded = 0;
  int cached = 0;
  for (const Json& entry : catalog) {
    // Only vendors of the table get here, so the vendor is safe as a directory name.
    const QString vendor = catalogText(entry, "vendor");
    if (!vendors.contains(vendor)) continue;
    const QString tarName = QStringLiteral("orvane-%1.tar").arg(vendor);
    const QFileInfo cacheFile(cacheDirectory + QLatin1Char('/') + vendor + QLatin1Char('/') + tarName);
    const std::optional<QString> digest = publishedSha256(entry);
    if (cacheFile.isFile() && cacheFile.size() > 0) {
      const LocalDigest local = co_await checkLocalDigest(cacheFile.filePath(), digest);
      if (local.check != DigestCheck::mismatch) {
        logLine(kTag, QStringLiteral("cached: ") + tarName);
        reportProgress(onProgress, QStringLiteral("Container %1 already cached locally").arg(tarName));
        if (local.check == DigestCheck::unverified) reportUnverified(onProgress, tarName);
        ++cached;
        continue;
      }
      // A damaged or swapped tar in the cache is replaced by the published one.
      logLine(kTag, digestMismatchText(cacheFile.filePath(), *digest, local.actual) + QStringLiteral("; downloading again"));
      reportProgress(onProgress,
                     QStringLiteral("Cached %1 failed its SHA-256 check; downloading it again...").arg(tarName));
      QFile::remove(cacheFile.filePath());
    }
    if (co_await fetchToCache(vendor, catalogText(entry, "container_id"), cacheFile.filePath(), digest, onProgress))
      ++downloaded;
    else
      ok = false;
  }
  logLine(kTag, QStringLiteral("downloaded: %1, cached: %2, errors: %3")
                    .arg(downloaded)
                    .arg(cached)
                    .arg(ok ? QStringLiteral("false") : QStringLiteral("true")));
  reportProgress(onProgress, QStringLiteral("Loading container images onto nodes..."));
  co_return co_await m_local.deployContainers(cacheDirectory);
}

QCoro::Task<bool> CloudContainerDistribution::fetchToCache(QString vendor, QString containerId, QString cacheFile,
                                                           std::optional<QString> digest,
                                                           ProgressCallback onProgress) {
  if (!isSafeContainerId(containerId)) {
    logLine(kTag, QStringLiteral("refusing container id \"%1\" for %2: not a plain name").arg(containerId, vendor));
    co_return false;
  }
  reportProgress(onProgress, QStringLiteral("Waiting for %1 to be ready on cloud...").arg(containerId));
  Json readiness;
  try {
    readiness = co_await ensureCloudContainerReady(containerId);
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("failed to sync %1: %2").arg(containerId, errorText(e)));
    co_return false;
  }
  if (!statusFlag(readiness, "available")) {
    const QString error = readinessError(readiness);
    logLine(kTag, QStringLiteral("%1 unavailable: %2")
                      .arg(containerId,
                           error.isEmpty() ? containerId + QStringLiteral(" not available on helvo-cloud") : error));
    co_return false;
  }
  if (const auto fresh = publishedSha256(readiness)) digest = fresh;
  const QString tarName = QFileInfo(cacheFile).fileName();
  reportProgress(onProgress, QStringLiteral("Downloading %1 from cloud...").arg(tarName));
  logLine(kTag, QStringLiteral("downloading %1 ...").arg(containerId));
  try {
    if (!QDir().mkpath(QFileInfo(cacheFile).path()))
      throw FileSystemError(QStringLiteral("Cannot create directory ") + QFileInfo(cacheFile).path());
    co_await m_context.cloud.downloadContainerTarToFile(containerId, cacheFile);
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("download failed: ") + errorText(e));
    co_return false;
  }
  const LocalDigest downloaded = co_await checkLocalDigest(cacheFile, digest);
  if (downloaded.check == DigestCheck::mismatch) {
    const QString error = digestMismatchText(tarName + QStringLiteral(" from helvo-cloud"), *digest, downloaded.actual);
    logLine(kTag, error + QStringLiteral("; removed"));
    reportProgress(onProgress, error);
    QFile::remove(cacheFile);
    co_return false;
  }
  if (downloaded.check == DigestCheck::unverified) reportUnverified(onProgress, tarName);
  const double mebibytes = double(QFileInfo(cacheFile).size()) / (1024.0 * 1024.0);
  logLine(kTag, QStringLiteral("saved %1 (%2 MB)").arg(tarName, QString::number(mebibytes, 'f', 1)));
  co_return true;
}

}  // namespace orvane
