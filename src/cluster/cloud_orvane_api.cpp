#include "cluster/cloud_orvane_api.h"

#include "common/agent_token.h"

namespace orvane {

CloudOrvaneApi::CloudOrvaneApi(QString cloudBaseUrl, Clock& clock)
    : m_cloudBaseUrl(cloudBaseUrl),
      m_a2a(clock),
      m_cloud(std::move(cloudBaseUrl), clock),
      m_ssh(clock),
      m_ctx(m_a2a, m_cloud, m_ssh, clock) {
  m_a2a.setBearerToken(newAgentToken());
}

CloudOrvaneApi::~CloudOrvaneApi() { m_validation.stopDiagnostics(); }

void CloudOrvaneApi::setUploadedHosts(QStringList hosts) {
  m_ctx.uploadedHosts = std::move(hosts);
  m_ctx.nfsHubHost.reset();
}

void CloudOrvaneApi::dispose() {
  m_validation.stopDiagnostics();
  m_ssh.teardownTunnels();
  m_a2a.close();
  m_cloud.close();
}

}  // namespace orvane
