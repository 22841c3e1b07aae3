#include "cluster/cloud_orvane_api.h"

#include "common/agent_token.h"

#include <algorithm>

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

void CloudOrvaneApi::setSshFanout(int width) { m_ctx.sshSettings.fanout = std::clamp(width, 1, kMaxSshFanout); }

void CloudOrvaneApi::dispose() {
  m_validation.stopDiagnostics();
  // Tunnels first, then the master connections they ran through.
  m_ssh.closeConnections();
  m_a2a.close();
  m_cloud.close();
}

}  // namespace orvane
