#include "cluster/container_distribution.h"

#include "cluster/container_cache_dir.h"
#include "cluster/container_entries.h"
#include "cluster/container_image_id.h"
#include "cluster/container_remote_scripts.h"
#include "cluster/tar_image_identity.h"
#include "common/errors.h"
#include "common/fan_out.h"
#include "common/log.h"

#include <QFileInfo>

namespace orvane {

namespace {

constexpr const char* kTag = "deployContainers";
constexpr int kVendorAttempts = 3;

// A vendor word when `text` names one of the table, else nothing.
std::optional<QString> vendorWord(const QString& text) {
  const QString word = text.trimmed().toLower();
  return isSupportedVendor(word) ? std::optional<QString>(word) : std::nullopt;
}

void rememberError(std::optional<QString>& lastError, const SshResult& result) {
  if (result.error && !result.error->trimmed().isEmpty()) lastError = result.error->trimmed();
}

Json failure(const QString& error) {
  return Json{{"success", false}, {"error", error}, {"images", Json::array()}};
}

}  // namespace

QCoro::Task<QString> ContainerDistribution::detectNodeGpuVendorRobust(QString host) {
  std::optional<QString> lastError;
  for (int attempt = 1; attempt <= kVendorAttempts; ++attempt) {
    const Millis limit(20000 + 10000 * (attempt - 1));
    const SshResult library = co_await m_context.ssh.detectGpuVendor(host, m_context.sshSettings, limit);
    if (const auto vendor = vendorWord(library.stdOut); library.success && vendor) co_return *vendor;
    rememberError(lastError, library);

    const SshResult fallback =
        co_await m_context.ssh.runCommand(fallbackGpuVendorProbeCommand(), host, m_context.sshSettings, limit);
    if (const auto vendor = vendorWord(fallback.stdOut); fallback.success && vendor) co_return *vendor;
    rememberError(lastError, fallback);

    if (attempt < kVendorAttempts) co_await m_context.clock.sleep(Millis(1000 * attempt));
  }
  logLine("vendorDetect", QStringLiteral("failed for %1 after %2 attempts").arg(host).arg(kVendorAttempts) +
                              (lastError ? QStringLiteral(": ") + *lastError : QString()));
  co_return QString::fromLatin1(kUnknownVendor);
}

QCoro::Task<NodeVendors> ContainerDistribution::detectNodeVendors(QStringList hosts) {
  const std::vector<QString> found =
      co_await fanOutWindow(hosts, m_context.sshSettings.fanout,
                            [this](const QString& host) { return detectNodeGpuVendorRobust(host); });
  NodeVendors vendors;
  for (qsizetype i = 0; i < hosts.size(); ++i) vendors.set(hosts[i], found[size_t(i)]);
  co_return vendors;
}

QCoro::Task<std::optional<QString>> ContainerDistribution::remoteImageId(QString host, QString imageName) {
  const SshResult result = co_await m_context.ssh.runCommand(dockerImageInspectIdCommand(imageName), host,
                                                             m_context.sshSettings, kImageCheckLimit);
  if (!result.success) co_return std::nullopt;
  co_return normalizeDockerImageId(result.stdOut);
}

QCoro::Task<Json> ContainerDistribution::deployContainers(std::optional<QString> tarDirectory) {
  m_context.requireHosts();
  const QString directory = tarDirectory.value_or(defaultContainerCacheDir());
  if (!QFileInfo(directory).isDir()) co_return failure(QStringLiteral("Directory not found: ") + directory);

  const TarIndex index = indexTarFilesByName(directory);
  // A list submitted meanwhile applies to the next run, not to this one.
  const QStringList hosts = m_context.uploadedHosts;
  NodeVendors vendors = co_await detectNodeVendors(hosts);
  logLine(kTag, QStringLiteral("detected node vendors: ") + vendors.describe());
  if (const std::optional<QString> inferred = inferSingleVendorFromTarIndex(index)) {
    for (const QString& host : hosts) {
      if (vendors.of(host) == QLatin1String(kUnknownVendor)) vendors.set(host, *inferred);
    }
    logLine(kTag, QStringLiteral("inferred vendor for unknown nodes: ") + *inferred);
  }

  bool success = true;
  Json images = Json::array();
  for (const VendorGroup& group : groupHostsByVendor(hosts, vendors)) {
    if (!isSupportedVendor(group.vendor)) {
      images.push_back(imageEntry(QStringLiteral("vendor-detection"), QString(), group.vendor,
                                  untriedNodeEntries(group.hosts, unsupportedVendorError(group.vendor))));
      success = false;
      continue;
    }
    QStringList missing;
    for (const VendorImage& image : vendorImages(group.vendor)) {
      if (!index.contains(QString::fromLatin1(image.tarName))) missing << QString::fromLatin1(image.tarName);
    }
    if (!missing.isEmpty()) {
      const QString error = QStringLiteral("Missing required %1 container tar(s): %2")
                                .arg(group.vendor, missing.join(QStringLiteral(", ")));
      images.push_back(
          imageEntry(QStringLiteral("tar-preflight"), QString(), group.vendor, untriedNodeEntries(group.hosts, error)));
      success = false;
      continue;
    }
    const Json groupImages = co_await deployVendorTars(group, index);
    for (const Json& entry : groupImages) {
      success = success && allNodesLoaded(entry["nodes"]);
      images.push_back(entry);
    }
  }
  co_return Json{{"success", success}, {"images", std::move(images)}};
}

QCoro::Task<Json> ContainerDistribution::deployVendorTars(VendorGroup group, TarIndex index) {
  Json images = Json::array();
  for (const VendorImage& vendorImage : vendorImages(group.vendor)) {
    const QString tar = QString::fromLatin1(vendorImage.tarName);
    const QString image = QString::fromLatin1(vendorImage.image);
    if (!index.contains(tar)) {
      images.push_back(imageEntry(image, tar, group.vendor,
                                  untriedNodeEntries(group.hosts, QStringLiteral("Required tar not found: ") + tar)));
      continue;
    }
    const QString tarPath = index.value(tar);
    const TarImageIdentity identity = co_await imageIdFromTar(tarPath);
    if (identity.refusal) {
      logLine(kTag, *identity.refusal);
      images.push_back(imageEntry(image, tar, group.vendor, untriedNodeEntries(group.hosts, *identity.refusal)));
      continue;
    }
    if (identity.id)
      logLine(kTag, QStringLiteral("expected image id for %1: %2").arg(image, *identity.id));
    else
      logLine(kTag,
              QStringLiteral("unable to resolve image id from %1; forcing docker load on all target nodes for parity")
                  .arg(tar));
    const std::vector<Json> nodes = co_await fanOutWindow(
        group.hosts, m_context.sshSettings.fanout, [&](const QString& host) { return loadOnNode(host, group.vendor, image, tarPath, identity.id); });
    images.push_back(imageEntry(image, tar, group.vendor, Json(nodes)));
  }
  co_return images;
}

QCoro::Task<Json> ContainerDistribution::loadOnNode(QString host, QString vendor, QString image, QString tarPath,
                                                    std::optional<QString> expectedId) {
  if (expectedId) {
    try {
      const std::optional<QString> found = co_await remoteImageId(host, image);
      if (found == expectedId) {
        logLine(kTag, QStringLiteral("%1: image %2 already matches expected id, skipping").arg(host, image));
        co_return skippedNodeEntry(host, vendor, *found);
      }
      if (found)
        logLine(kTag, QStringLiteral("%1: image %2 id mismatch (existing=%3 expected=%4), redeploying")
                          .arg(host, image, *found, *expectedId));
    } catch (const std::exception& e) {
      logLine(kTag, QStringLiteral("%1: image check failed (%2), redeploying").arg(host, errorText(e)));
    }
  }
  const SshResult load = co_await m_context.ssh.deployContainerImage(image, host, m_context.sshSettings, tarPath);
  if (!load.success) co_return failedNodeEntry(host, vendor, load.error.value_or(QStringLiteral("docker load failed")));

  std::optional<QString> loadedId;
  try {
    loadedId = co_await remoteImageId(host, image);
  } catch (const std::exception&) {
    // Counts as no id read.
  }
  if (expectedId && loadedId != expectedId)
    co_return failedNodeEntry(host, vendor, digestMismatchError(image, *expectedId, loadedId));
  co_return loadedNodeEntry(host, vendor, loadedId, load.stdOut);
}

}  // namespace orvane
