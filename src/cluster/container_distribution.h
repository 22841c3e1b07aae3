#pragma once

#include "cluster/cluster_context.h"
#include "cluster/container_vendors.h"
#include "common/json.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

// Puts each node's vendor image onto it from a local directory of image tars, loading a tar
// only where the node does not already hold exactly the image the tar produces.
class ContainerDistribution {
 public:
  explicit ContainerDistribution(ClusterContext& context) : m_context(context) {}

  // {"success", "images"} or {"success": false, "error", "images": []}. Without a directory
  // the local container cache is used. Throws StateError before any remote call without hosts.
  QCoro::Task<Json> deployContainers(std::optional<QString> tarDirectory);

  // "nvidia", "amd" or "unknown" after up to three attempts; never fails.
  QCoro::Task<QString> detectNodeGpuVendorRobust(QString host);
  // Every host at once.
  QCoro::Task<NodeVendors> detectNodeVendors(QStringList hosts);

  // The canonical id of the named image on the node, or nothing.
  QCoro::Task<std::optional<QString>> remoteImageId(QString host, QString imageName);

  static constexpr Millis kImageCheckLimit{20000};

 private:
  QCoro::Task<Json> deployVendorTars(VendorGroup group, TarIndex index);
  QCoro::Task<Json> loadOnNode(QString host, QString vendor, QString image, QString tarPath,
                               std::optional<QString> expectedId);

  ClusterContext& m_context;
};

}  // namespace orvane
