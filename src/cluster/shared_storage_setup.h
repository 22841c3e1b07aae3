#pragma once

#include "common/clock.h"
#include "common/json.h"

#include <QCoro/QCoroTask>

namespace orvane {

struct ClusterContext;

// Shares "/mnt/shared" over NFS through SSH alone: the node with the most free root space
// exports it to the nodes' own addresses (never a subnet), every other node mounts it.
class SharedStorageSetup {
 public:
  static constexpr Millis kProbeTimeout{15000};
  static constexpr Millis kServerTimeout{120000};
  static constexpr Millis kClientTimeout{60000};

  explicit SharedStorageSetup(ClusterContext& context) : m_context(context) {}

  // {"success", "server_ip", "export_path", "clients"} or {"success": false, "server_ip",
  // "error"}; sets the context's nfsHubHost on success. Raises StateError without hosts.
  QCoro::Task<Json> setupNfs();

 private:
  ClusterContext& m_context;
};

}  // namespace orvane
