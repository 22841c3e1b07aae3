#include "cluster/cluster_context.h"

#include "common/errors.h"

namespace orvane {

void ClusterContext::requireHosts() const {
  if (uploadedHosts.isEmpty()) throw StateError(QStringLiteral("No cluster IPs. Call submitClusterIps first."));
}

}  // namespace orvane
