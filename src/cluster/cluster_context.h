#pragma once

#include "clients/a2a_client.h"
#include "clients/a2a_models.h"
#include "clients/cloud_client.h"
#include "common/clock.h"
#include "remote/ssh_client.h"
#include "remote/ssh_types.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace orvane {

// The campaign state behind CloudOrvaneApi and the clients it owns, shared by the classes
// that each implement one concern of the API. Everything runs on the event loop thread.
struct ClusterContext {
  ClusterContext(A2aClient& a2aClient, CloudClient& cloudClient, SshClient& sshClient, Clock& clockRef)
      : a2a(a2aClient), cloud(cloudClient), ssh(sshClient), clock(clockRef) {}

  A2aClient& a2a;
  CloudClient& cloud;
  SshClient& ssh;
  Clock& clock;

  std::optional<QString> sessionId;
  QStringList uploadedHosts;   // the campaign's nodes in upload order
  SshSettings sshSettings;     // read at every remote call
  QStringList workerUrls;      // started agents, each ending in "/"
  QStringList workerHosts;     // the uploaded host of each worker URL
  QList<AgentCard> agentCards;
  std::optional<QString> nfsHubHost;

  // Throws StateError "No cluster IPs. Call submitClusterIps first." before any remote call.
  void requireHosts() const;
};

}  // namespace orvane
