#pragma once

#include "cluster/cluster_context.h"

#include <QCoro/QCoroTask>

namespace orvane {

// Installs, starts and discovers the agents of the uploaded nodes.
class AgentDeployment {
 public:
  static constexpr Millis kDeployLimit{120000};
  static constexpr Millis kDiscoveryRetryWait{3000};
  static constexpr int kDiscoveryAttempts = 4;
  // One agent card request; an agent that accepts and never answers fails its attempt here, so
  // discovery ends within kDiscoveryBound whatever the agents do.
  static constexpr Millis kDiscoveryCallLimit{10000};
  static constexpr Millis kDiscoveryBound = kDiscoveryAttempts * kDiscoveryCallLimit +
                                            (kDiscoveryAttempts - 1) * kDiscoveryRetryWait;  // 49 s

  explicit AgentDeployment(ClusterContext& context) : m_ctx(context) {}

  // The first upload's time limit (a timed-out upload is retried once with twice as long);
  // tests shorten it.
  void setDeployLimitForTesting(Millis limit) { m_deployLimit = limit; }

  // {"success", "nodes": [{"hostname", "deployed", "arch", "retried", "error"?}]}
  QCoro::Task<Json> deployAgents();
  // {"success", "nodes": [{"hostname", "started", "a2a_url", "tunnel_mode", ...}]}; replaces the
  // worker lists when at least one agent started.
  QCoro::Task<Json> startAgents();
  // Stops the agent of every uploaded node, removes its token file and the containers it
  // started: {"success", "nodes": [{"hostname", "stopped", "error"?}]}. Tunnels go too.
  QCoro::Task<Json> stopAgents();
  // Agents started by other means (a scheduler) at their node address, one per host: they
  // become the workers, reached directly.
  void useRunningAgents(const QStringList& hosts);
  // The cards of every worker; throws StateError "A2A discovery failed ..." after four attempts
  // (at most kDiscoveryBound).
  QCoro::Task<QList<AgentCard>> discoverWorkers();

 private:
  struct StartOutcome {
    SshResult start;
    QString url;
    QString mode;
    QString tunnelError;
  };
  QCoro::Task<StartOutcome> startOne(QString host, int position);

  ClusterContext& m_ctx;
  Millis m_deployLimit = kDeployLimit;
};

// The agent URL through a local port forward, and the direct one.
QString tunnelAgentUrl(int localPort);
QString directAgentUrl(const QString& host);

}  // namespace orvane
