#pragma once

#include "cluster/orvane_api.h"

#include <memory>

namespace orvane {

// The page's handle on the cluster-operations API: owns it for the page's lifetime and
// stores the four SSH settings straight into it.
class ApiProvider {
 public:
  explicit ApiProvider(std::unique_ptr<OrvaneApi> api);
  // The production API: a CloudOrvaneApi on the default cloud base URL.
  static std::unique_ptr<ApiProvider> createDefault();

  OrvaneApi& api() { return *m_api; }
  QString cloudBaseUrl() const { return m_api->cloudBaseUrl(); }

  void setSshUser(QString user) { m_api->setSshUser(std::move(user)); }
  void setSshPassword(std::optional<QString> password) { m_api->setSshPassword(std::move(password)); }
  void setSshPort(int port) { m_api->setSshPort(port); }
  void setSshKeyFilePath(std::optional<QString> path) { m_api->setSshKeyFilePath(std::move(path)); }
  void setSshFanout(int width) { m_api->setSshFanout(width); }

  QCoro::Task<Json> submitClusterIps(QStringList hosts) { return m_api->submitClusterIps(std::move(hosts)); }
  QCoro::Task<int> clearSuggestions(QString sessionId) { return m_api->clearSuggestions(std::move(sessionId)); }
  QCoro::Task<Json> setupNfs() { return m_api->setupNfs(); }
  QCoro::Task<Json> transferModels(QString localModelRoot, QStringList modelIds, std::optional<QString> targetHost,
                                   ProgressCallback onProgress) {
    return m_api->transferModels(std::move(localModelRoot), std::move(modelIds), std::move(targetHost),
                                 std::move(onProgress));
  }
  QCoro::Task<Json> deployContainersFromCloud(ProgressCallback onProgress) {
    return m_api->deployContainersFromCloud(std::move(onProgress));
  }
  QCoro::Task<Json> startAgents() { return m_api->startAgents(); }
  QCoro::Task<Json> deployAgents() { return m_api->deployAgents(); }
  QCoro::Task<> stopContainers() { return m_api->stopContainers(); }
  void dispose() { m_api->dispose(); }

 private:
  std::unique_ptr<OrvaneApi> m_api;
};

}  // namespace orvane
