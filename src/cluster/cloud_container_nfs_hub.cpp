// The NFS hub route of CloudContainerDistribution: one node downloads each tar once into the
// shared export, and every node loads it from there.
#include "cluster/cloud_container_distribution.h"

#include "cluster/artifact_digest.h"
#include "cluster/container_entries.h"
#include "cluster/container_remote_scripts.h"
#include "common/errors.h"
#include "common/fan_out.h"
#include "common/log.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace orvane {

namespace {

constexpr const char* kTag = "deployContainersFromCloud";

// The result's error text, else its output.
QString failureText(const SshResult& result) {
  return result.error && !result.error->isEmpty() ? *result.error : result.stdOut;
}

// A node's failure, naming a digest mismatch plainly when that was the cause.
QString nodeFailureText(const SshResult& result, const QString& what, const QString& sha256) {
  if (!sha256.isEmpty())
    if (auto mismatch = remoteDigestMismatch(result.stdOut, what, sha256)) return *mismatch;
  return failureText(result);
}

}  // namespace

Json catalogEntryOf(const Json& catalog, const QString& vendor) {
  for (const Json& entry : catalog)
    if (catalogText(entry, "vendor") == vendor) return entry;
  return Json::object();
}

std::optional<QString> remoteDigestMismatch(const QString& output, const QString& what, const QString& expected) {
  static const QRegularExpression line(QStringLiteral("SHA256_MISMATCH (\\S+)"));
  const QRegularExpressionMatch match = line.match(output);
  if (!match.hasMatch()) return std::nullopt;
  return digestMismatchText(what, expected, match.captured(1));
}

QCoro::Task<std::optional<QString>> CloudContainerDistribution::detectNfsServerIp() {
  const QStringList hosts = m_context.uploadedHosts;
  const QSet<QString> uploaded(hosts.begin(), hosts.end());
  std::optional<QString> cached;
  if (m_context.nfsHubHost && uploaded.contains(*m_context.nfsHubHost)) cached = m_context.nfsHubHost;

  const std::vector<SshResult> probes = co_await fanOutWindow(hosts, m_context.sshSettings.fanout, [this](const QString& host) {
    return m_context.ssh.runCommand(sharedMountSourceCommand(), host, m_context.sshSettings, kMountProbeLimit);
  });
  // Addresses in order of first report, so a tie goes to the one counted first.
  QStringList addresses;
  QHash<QString, int> counts;
  for (const SshResult& probe : probes) {
    if (!probe.success || probe.stdOut.trimmed().isEmpty()) continue;
    const std::optional<QString> address = extractNfsServerIpFromMountSource(probe.stdOut);
    if (!address || !uploaded.contains(*address)) continue;
    if (!counts.contains(*address)) addresses << *address;
    ++counts[*address];
  }
  if (addresses.isEmpty()) co_return cached;
  QString best = addresses.front();
  for (const QString& address : addresses) {
    if (counts.value(address) > counts.value(best)) best = address;
  }
  m_context.nfsHubHost = best;
  co_return best;
}

QCoro::Task<SshResult> CloudContainerDistribution::downloadContainerTarToNfsServer(QString containerId, QString hub,
                                                                                   QString sharedPath,
                                                                                   QString sha256) {
  if (!isSafeContainerId(containerId))
    co_return SshResult::failed(QStringLiteral("Refusing container id \"%1\": not a plain name").arg(containerId));
  const QString url =
      m_context.cloud.baseUrl() + QStringLiteral("/api/v1/container/") + containerId + QStringLiteral("/download");
  co_return co_await m_context.ssh.runCommand(hubDownloadScript(url, sharedPath, sha256), hub, m_context.sshSettings,
                                              kHubDownloadLimit);
}

QCoro::Task<SshResult> CloudContainerDistribution::loadContainerTarFromSharedPath(QString host, QString sharedPath,
                                                                                  QString sha256) {
  co_return co_await m_context.ssh.runCommand(sharedTarLoadScript(sharedPath, sha256), host, m_context.sshSettings,
                                              kSharedLoadLimit);
}

QCoro::Task<Json> CloudContainerDistribution::deployThroughNfsHub(QString hub, QStringList vendors,
                                                                  NodeVendors nodeVendors, Json catalog,
                                                                  QString cacheDirectory,
                                                                  ProgressCallback onProgress) {
  reportProgress(onProgress, QStringLiteral("Using NFS hub distribution via %1...").arg(hub));
  logLine(kTag, QStringLiteral("using NFS hub node for tar distribution: ") + hub);
  if (vendors.size() == 1) {
    for (const QString& host : m_context.uploadedHosts) {
      if (nodeVendors.of(host) == QLatin1String(kUnknownVendor)) nodeVendors.set(host, vendors.front());
    }
  }

  bool ok = true;
  int downloaded = 0;
  int cached = 0;
  QHash<QString, QString> digests;
  // Vendors here are all of the vendor table, so the shared path stays below the share.
  for (const QString& vendor : vendors) {
    const std::optional<QString> published = publishedSha256(catalogEntryOf(catalog, vendor));
    QString digest = published.value_or(QString());
    for (const VendorImage& image : vendorImages(vendor)) {
      const QString tarName = QString::fromLatin1(image.tarName);
      const QString sharedPath = sharedTarPath(vendor, tarName);
      if (digest.isEmpty()) reportUnverified(onProgress, tarName);
      const SshResult check = co_await m_context.ssh.runCommand(sharedTarCheckCommand(sharedPath, digest), hub,
                                                                m_context.sshSettings, kShareCheckLimit);
      if (check.success && check.stdOut.contains(QStringLiteral("CACHED"))) {
        digests.insert(vendor, digest);
        ++cached;
        continue;
      }
      // The download replaces a tar on the share that is not the published one.
      if (const auto mismatch = remoteDigestMismatch(check.stdOut, sharedPath, digest)) {
        logLine(kTag, *mismatch + QStringLiteral("; downloading it again"));
        reportProgress(onProgress, QStringLiteral("%1 on the share failed its SHA-256 check; downloading it again...")
                                       .arg(tarName));
      }
      reportProgress(onProgress, QStringLiteral("Waiting for %1 to be ready on cloud...").arg(vendor));
      Json readiness;
      try {
        readiness = co_await ensureCloudContainerReady(vendor);
      } catch (const std::exception& e) {
        logLine(kTag, QStringLiteral("failed to sync %1: %2").arg(vendor, errorText(e)));
        ok = false;
        continue;
      }
      if (!statusFlag(readiness, "available")) {
        const QString error = readinessError(readiness);
        logLine(kTag,
                QStringLiteral("%1 unavailable: %2")
                    .arg(vendor, error.isEmpty() ? vendor + QStringLiteral(" not available on helvo-cloud") : error));
        ok = false;
        continue;
      }
      if (const auto fresh = publishedSha256(readiness)) digest = *fresh;
      digests.insert(vendor, digest);
      reportProgress(onProgress, QStringLiteral("Downloading %1 to NFS server...").arg(tarName));
      const SshResult download = co_await downloadContainerTarToNfsServer(vendor, hub, sharedPath, digest);
      if (download.success && download.stdOut.contains(QStringLiteral("DOWNLOAD_OK"))) {
        ++downloaded;
      } else {
        const QString why = nodeFailureText(download, tarName + QStringLiteral(" from helvo-cloud"), digest);
        logLine(kTag, QStringLiteral("failed downloading %1 to NFS server %2: %3").arg(vendor, hub, why));
        reportProgress(onProgress, QStringLiteral("Download of %1 failed: %2").arg(tarName, why));
        // The hub may not reach the cloud at all; this workstation does, as the catalog showed.
        reportProgress(onProgress, QStringLiteral("Falling back to copying through this workstation: NFS hub %1 "
                                                  "could not download %2 from helvo-cloud.")
                                       .arg(hub, tarName));
        co_return co_await deployThroughWorkstation(catalog, vendors, cacheDirectory, onProgress);
      }
    }
  }
  logLine(kTag, QStringLiteral("NFS tar prep downloaded=%1 cached=%2 ok=%3")
                    .arg(downloaded)
                    .arg(cached)
                    .arg(ok ? QStringLiteral("true") : QStringLiteral("false")));
  reportProgress(onProgress, QStringLiteral("Loading container images from NFS shared storage..."));
  Json result = co_await deployContainersFromNfsShare(hub, nodeVendors, digests);
  if (!ok) {
    result["success"] = false;
    result["error"] = QStringLiteral("One or more container tars failed to download to NFS server %1.").arg(hub);
  }
  co_return result;
}

QCoro::Task<Json> CloudContainerDistribution::deployContainersFromNfsShare(QString hub, NodeVendors nodeVendors,
                                                                           QHash<QString, QString> digests) {
  bool success = true;
  Json images = Json::array();
  for (const VendorGroup& group : groupHostsByVendor(m_context.uploadedHosts, nodeVendors)) {
    if (!isSupportedVendor(group.vendor)) {
      images.push_back(imageEntry(QStringLiteral("vendor-detection"), QString(), group.vendor,
                                  untriedNodeEntries(group.hosts, unsupportedVendorError(group.vendor))));
      success = false;
      continue;
    }
    for (const VendorImage& vendorImage : vendorImages(group.vendor)) {
      const QString tar = QString::fromLatin1(vendorImage.tarName);
      const QString image = QString::fromLatin1(vendorImage.image);
      const QString sharedPath = sharedTarPath(group.vendor, tar);
      const QString digest = digests.value(group.vendor);
      Json nodes;
      const SshResult hubLoad = co_await loadContainerTarFromSharedPath(hub, sharedPath, digest);
      std::optional<QString> expected;
      if (hubLoad.success) expected = co_await m_local.remoteImageId(hub, image);
      if (!hubLoad.success) {
        nodes = failedNodeEntries(
            group.hosts, group.vendor,
            QStringLiteral("Failed to load %1 on NFS server %2: %3")
                .arg(sharedPath, hub, nodeFailureText(hubLoad, sharedPath, digest)));
      } else if (!expected) {
        nodes = failedNodeEntries(
            group.hosts, group.vendor,
            QStringLiteral("Unable to resolve image digest for %1 on NFS server %2 after docker load.")
                .arg(image, hub));
      } else {
        nodes = Json(co_await fanOutWindow(group.hosts, m_context.sshSettings.fanout, [&](const QString& host) {
          return loadSharedTarOnNode(host, group.vendor, image, sharedPath, *expected, digest);
        }));
      }
      success = success && allNodesLoaded(nodes);
      images.push_back(imageEntry(image, tar, group.vendor, std::move(nodes)));
    }
  }
  co_return Json{{"success", success}, {"distribution", "nfs"}, {"nfs_server", hub}, {"images", std::move(images)}};
}

QCoro::Task<Json> CloudContainerDistribution::loadSharedTarOnNode(QString host, QString vendor, QString image,
                                                                  QString sharedPath, QString expectedId,
                                                                  QString sha256) {
  try {
    const std::optional<QString> found = co_await m_local.remoteImageId(host, image);
    if (found == expectedId) co_return skippedNodeEntry(host, vendor, *found);
  } catch (const std::exception&) {
    // A failed check only means the node loads the tar.
  }
  const SshResult load = co_await loadContainerTarFromSharedPath(host, sharedPath, sha256);
  if (!load.success) co_return failedNodeEntry(host, vendor, nodeFailureText(load, sharedPath, sha256));
  std::optional<QString> loadedId;
  try {
    loadedId = co_await m_local.remoteImageId(host, image);
  } catch (const std::exception&) {
    // Counts as no id read.
  }
  if (loadedId != expectedId) co_return failedNodeEntry(host, vendor, digestMismatchError(image, expectedId, loadedId));
  co_return loadedNodeEntry(host, vendor, loadedId, load.stdOut);
}

}  // namespace orvane
