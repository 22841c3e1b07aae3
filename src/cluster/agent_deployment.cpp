#include "cluster/agent_deployment.h"

#include "cluster/agent_binaries.h"
#include "common/errors.h"
#include "common/fan_out.h"
#include "common/log.h"
#include "engine/worker_set.h"
#include "remote/agent_scripts.h"

#include <map>

namespace orvane {

QString tunnelAgentUrl(int localPort) { return QStringLiteral("http://localhost:%1/").arg(localPort); }
QString directAgentUrl(const QString& host) { return QStringLiteral("http://%1:%2/").arg(host).arg(kAgentPort); }

QCoro::Task<Json> AgentDeployment::deployAgents() {
  m_ctx.requireHosts();
  const QStringList hosts = m_ctx.uploadedHosts;
  const SshSettings settings = m_ctx.sshSettings;
  SshClient& ssh = m_ctx.ssh;
  const Millis limit = m_deployLimit;
  const std::vector<SshResult> arches =
      co_await fanOutWindow(hosts, settings.fanout,
                            [&ssh, settings](const QString& host) { return ssh.detectArch(host, settings); });

  // One read per architecture, in the order the architectures first appear.
  std::map<QString, QByteArray> binaries;
  QStringList archOf;
  for (const SshResult& r : arches) {
    const QString arch = r.success ? r.stdOut : QStringLiteral("amd64");
    archOf << arch;
    if (!binaries.count(arch)) binaries.emplace(arch, loadAgentBinary(arch));
  }

  Json nodes = Json::array();
  bool allDeployed = true;
  for (int i = 0; i < hosts.size(); ++i) {
    const QByteArray& bytes = binaries.at(archOf[i]);
    logLine("deployAgents", QStringLiteral("%1: deploying agent binary (%2 bytes)").arg(hosts[i]).arg(bytes.size()));
    SshResult result = co_await ssh.deployAgent(bytes, hosts[i], settings, limit);
    bool retried = false;
    if (!result.success && result.error.value_or(QString()).contains(QStringLiteral("TimeoutException"))) {
      result = co_await ssh.deployAgent(bytes, hosts[i], settings, limit * 2);
      retried = true;
    }
    Json node{{"hostname", toStd(hosts[i])}, {"deployed", result.success}, {"arch", toStd(archOf[i])},
              {"retried", retried}};
    if (!result.success) {
      node["error"] = toStd(result.error.value_or(QString()));
      allDeployed = false;
    }
    nodes.push_back(std::move(node));
  }
  co_return Json{{"success", allDeployed}, {"nodes", std::move(nodes)}};
}

QCoro::Task<AgentDeployment::StartOutcome> AgentDeployment::startOne(QString host, int position) {
  StartOutcome outcome;
  outcome.start =
      co_await m_ctx.ssh.startAgent(host, m_ctx.sshSettings, defaultNodeId(position), m_ctx.a2a.bearerToken());
  if (!outcome.start.success) {
    outcome.url = directAgentUrl(host);
    outcome.mode = QStringLiteral("not-started");
    co_return outcome;
  }
  try {
    outcome.url = tunnelAgentUrl(co_await m_ctx.ssh.setupTunnel(host, m_ctx.sshSettings));
    outcome.mode = QStringLiteral("ssh");
  } catch (const std::exception& e) {
    outcome.url = directAgentUrl(host);
    outcome.mode = QStringLiteral("direct-fallback");
    outcome.tunnelError = errorText(e);
  }
  co_return outcome;
}

QCoro::Task<Json> AgentDeployment::startAgents() {
  m_ctx.requireHosts();
  const QStringList hosts = m_ctx.uploadedHosts;
  QList<int> positions;
  for (int i = 0; i < hosts.size(); ++i) positions << i;
  const std::vector<StartOutcome> outcomes =
      co_await fanOutWindow(positions, m_ctx.sshSettings.fanout, [this, &hosts](int i) { return startOne(hosts[i], i); });

  Json nodes = Json::array();
  bool allStarted = true;
  QStringList urls, workerHosts;
  for (int i = 0; i < hosts.size(); ++i) {
    const StartOutcome& o = outcomes[size_t(i)];
    Json node{{"hostname", toStd(hosts[i])}, {"started", o.start.success}, {"a2a_url", toStd(o.url)},
              {"tunnel_mode", toStd(o.mode)}};
    if (o.start.stdOut.contains(QStringLiteral("ALREADY_RUNNING"))) node["already_running"] = true;
    if (o.start.success) {
      urls << o.url;
      workerHosts << hosts[i];
      if (!o.tunnelError.isEmpty()) node["tunnel_error"] = toStd(o.tunnelError);
    } else {
      node["error"] = toStd(o.start.error.value_or(QString()));
      allStarted = false;
    }
    nodes.push_back(std::move(node));
  }
  if (!urls.isEmpty()) {
    m_ctx.workerUrls = urls;
    m_ctx.workerHosts = workerHosts;
  }
  co_return Json{{"success", allStarted}, {"nodes", std::move(nodes)}};
}

QCoro::Task<Json> AgentDeployment::stopAgents() {
  m_ctx.requireHosts();
  const QStringList hosts = m_ctx.uploadedHosts;
  SshClient& ssh = m_ctx.ssh;
  const SshSettings settings = m_ctx.sshSettings;
  m_ctx.ssh.teardownTunnels();
  const std::vector<SshResult> results =
      co_await fanOutWindow(hosts, settings.fanout,
                            [&ssh, settings](const QString& host) { return ssh.stopAgent(host, settings); });
  Json nodes = Json::array();
  bool allStopped = true;
  for (int i = 0; i < hosts.size(); ++i) {
    const SshResult& r = results[size_t(i)];
    const bool stopped = r.success && r.stdOut.contains(QStringLiteral("AGENT_STOPPED"));
    Json node{{"hostname", toStd(hosts[i])}, {"stopped", stopped}};
    if (!stopped) {
      node["error"] = toStd(r.error.value_or(r.stdOut.isEmpty() ? QStringLiteral("the agent did not stop") : r.stdOut));
      allStopped = false;
    }
    nodes.push_back(std::move(node));
  }
  m_ctx.workerUrls.clear();
  m_ctx.workerHosts.clear();
  m_ctx.agentCards.clear();
  co_return Json{{"success", allStopped}, {"nodes", std::move(nodes)}};
}

void AgentDeployment::useRunningAgents(const QStringList& hosts) {
  m_ctx.workerUrls.clear();
  for (const QString& host : hosts) m_ctx.workerUrls << directAgentUrl(host);
  m_ctx.workerHosts = hosts;
}

namespace {

struct Discovered {
  std::optional<AgentCard> card;
  QString error;
};

QCoro::Task<Discovered> discoverOne(A2aClient& a2a, QString url) {
  try {
    co_return Discovered{co_await a2a.discover(url, AgentDeployment::kDiscoveryCallLimit), {}};
  } catch (const std::exception& e) {
    co_return Discovered{std::nullopt, errorText(e)};
  }
}

}  // namespace

QCoro::Task<QList<AgentCard>> AgentDeployment::discoverWorkers() {
  const QStringList urls = m_ctx.workerUrls;
  A2aClient& a2a = m_ctx.a2a;
  for (int attempt = 1; attempt <= kDiscoveryAttempts; ++attempt) {
    m_ctx.agentCards.clear();
    const std::vector<Discovered> outcomes =
        co_await fanOut(urls, [&a2a](const QString& url) { return discoverOne(a2a, url); });
    QStringList failures;
    for (int i = 0; i < urls.size(); ++i) {
      const Discovered& d = outcomes[size_t(i)];
      if (!d.error.isEmpty())
        failures << urls[i] + QStringLiteral(": ") + d.error;
      else if (d.card)
        m_ctx.agentCards << *d.card;
    }
    if (failures.isEmpty()) co_return m_ctx.agentCards;
    if (attempt == kDiscoveryAttempts) {
      throw StateError(QStringLiteral("A2A discovery failed for %1/%2 worker(s): %3")
                           .arg(failures.size())
                           .arg(urls.size())
                           .arg(failures.join(QStringLiteral(" | "))));
    }
    logLine("discoverAll", QStringLiteral("attempt %1/%2 failed (%3 workers), retrying in %4s...")
                               .arg(attempt)
                               .arg(kDiscoveryAttempts)
                               .arg(failures.size())
                               .arg(kDiscoveryRetryWait.count() / 1000));
    co_await m_ctx.clock.sleep(kDiscoveryRetryWait);
  }
  co_return m_ctx.agentCards;
}

}  // namespace orvane
