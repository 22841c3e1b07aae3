#pragma once

#include "cluster/cluster_context.h"
#include "cluster/status_flag.h"
#include "cluster/container_distribution.h"
#include "cluster/container_vendors.h"
#include "cluster/orvane_api.h"
#include "common/json.h"
#include "remote/ssh_types.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

// Brings the vendor images from the cloud onto the nodes: through an NFS hub node that
// downloads each tar once into /mnt/shared for every node to load, or, without a hub, through
// the local tar cache and ContainerDistribution. The hub route is left for the workstation's
// when the cloud is at a loopback address (unless the hub is this workstation) and when the
// hub's download fails.
class CloudContainerDistribution {
 public:
  explicit CloudContainerDistribution(ClusterContext& context) : m_context(context), m_local(context) {}

  // The workstation route's result of deployContainers, the hub route's
  // {"success", "distribution": "nfs", "nfs_server", "images"[, "error"]}, or an early
  // {"success": false, "error", "images": []}. Throws StateError before any remote call without hosts.
  QCoro::Task<Json> deployContainersFromCloud(ProgressCallback onProgress);

  // Polls the cloud until the container tar can be downloaded, the cloud reports an error,
  // or 600 s have passed; returns the last status. Cloud errors are raised.
  QCoro::Task<Json> ensureCloudContainerReady(QString containerId);

  // The uploaded host that most nodes mount /mnt/shared from; remembered in the context.
  QCoro::Task<std::optional<QString>> detectNfsServerIp();

  // Runs the download script on the hub; the tar appears at `sharedPath` only when complete
  // (and, given `sha256`, of that digest).
  QCoro::Task<SshResult> downloadContainerTarToNfsServer(QString containerId, QString hub, QString sharedPath,
                                                         QString sha256 = {});
  // Loads the tar; given `sha256`, only after the node found that digest on it.
  QCoro::Task<SshResult> loadContainerTarFromSharedPath(QString host, QString sharedPath, QString sha256 = {});
  // Loads every vendor tar on the hub, then on each node of the vendor that lacks the hub's
  // image. `digests` holds the published SHA-256 per vendor; a vendor without one loads unverified.
  QCoro::Task<Json> deployContainersFromNfsShare(QString hub, NodeVendors nodeVendors,
                                                 QHash<QString, QString> digests = {});

  static constexpr Millis kReadinessDeadline{600000};
  static constexpr Millis kReadinessPoll{5000};
  static constexpr Millis kMountProbeLimit{10000};
  static constexpr Millis kShareCheckLimit{20000};
  static constexpr Millis kHubDownloadLimit{7200000};
  static constexpr Millis kSharedLoadLimit{28800000};

 private:
  QCoro::Task<Json> deployThroughWorkstation(Json catalog, QStringList vendors, QString cacheDirectory,
                                             ProgressCallback onProgress);
  // Falls back to the workstation route when the hub cannot download a tar.
  QCoro::Task<Json> deployThroughNfsHub(QString hub, QStringList vendors, NodeVendors nodeVendors, Json catalog,
                                        QString cacheDirectory, ProgressCallback onProgress);
  // Downloads into the cache; a tar that does not match `digest` is removed and fails.
  QCoro::Task<bool> fetchToCache(QString vendor, QString containerId, QString cacheFile,
                                 std::optional<QString> digest, ProgressCallback onProgress);
  QCoro::Task<bool> requestSync(QString containerId);
  QCoro::Task<Json> loadSharedTarOnNode(QString host, QString vendor, QString image, QString sharedPath,
                                        QString expectedId, QString sha256);

  ClusterContext& m_context;
  ContainerDistribution m_local;
};

// The text of a catalog entry's member: a text as it is, absent or null as "", another value as JSON.
QString catalogText(const Json& entry, const char* key);

// "localhost" or an address of 127.0.0.0/8 or ::1.
bool isLoopbackHost(const QString& host);

// The status's "error" as text, trimmed; empty when absent or null.
QString readinessError(const Json& status);


// The catalog entry of a vendor; an empty object when there is none.
Json catalogEntryOf(const Json& catalog, const QString& vendor);

// The text of a failed digest check in a node script's output ("SHA256_MISMATCH <actual>"),
// naming `what` and the expected digest; nothing when the output has no such line.
std::optional<QString> remoteDigestMismatch(const QString& output, const QString& what, const QString& expected);

// Calls the callback when there is one.
void reportProgress(const ProgressCallback& onProgress, const QString& line);
// Logs and reports that a tar has no published digest and is taken on its size alone.
void reportUnverified(const ProgressCallback& onProgress, const QString& tarName);

}  // namespace orvane
