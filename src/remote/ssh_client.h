#pragma once

#include "common/clock.h"
#include "remote/native_ssh.h"
#include "remote/reachability_probe.h"
#include "remote/ssh_multiplexer.h"
#include "remote/ssh_types.h"
#include "remote/tunnel_registry.h"

#include <QByteArray>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

// The one way the application reaches cluster nodes. Every call resolves its target afresh
// (the user's ~/.ssh/config included) and runs the OpenSSH programs, or the in-process SSH
// library for password logins the configuration does not cover. Native calls to a node share one
// master connection for the client's life. A node whose SSH port does not answer is reported
// within a short limit: commands read ssh's own connect with that limit, the other calls check
// with a TCP connect first. Remote failures come back as SshResult values; only setupTunnel raises.
class SshClient {
 public:
  explicit SshClient(Clock& clock = systemClock(), std::function<SshPrograms()> programs = &SshPrograms::locate);

  QCoro::Task<SshResult> runCommand(QString command, QString host, SshSettings settings, Millis timeout);

  // Stores the stream at the absolute `remotePath`; the final name appears only once it is complete.
  QCoro::Task<SshResult> sftpWriteStream(QCoro::AsyncGenerator<QByteArray> stream, QString host,
                                         SshSettings settings, QString remotePath);

  // Local port of a live forward to the node's agent port; throws StateError when ssh exits at start.
  QCoro::Task<int> setupTunnel(QString host, SshSettings settings);
  void teardownTunnels();
  // Ends the tunnels and every master connection (also done when the client goes).
  void closeConnections();

  // How long a node's SSH port may stay silent before the node counts as unreachable; zero or
  // less: no such limit (ssh's ConnectTimeout alone).
  void setReachProbeLimit(Millis limit) { m_probeLimit = limit; }
  // Off: every native call opens its own connection (masters of earlier calls are closed).
  void setMultiplexing(bool on);
  SshMultiplexer& multiplexer() { return m_multiplexer; }

  // Node probes and agent control.
  QCoro::Task<SshResult> testConnection(QString host, SshSettings settings);
  QCoro::Task<SshResult> detectArch(QString host, SshSettings settings);
  QCoro::Task<SshResult> detectGpuVendor(QString host, SshSettings settings, Millis timeout);
  QCoro::Task<SshResult> deployAgent(QByteArray agentBytes, QString host, SshSettings settings, Millis timeout);
  // Writes the campaign's `token` into the node's agent directory, then starts the agent unless
  // one already answers (it re-reads the token file).
  QCoro::Task<SshResult> startAgent(QString host, SshSettings settings, QString nodeId, QByteArray token);
  QCoro::Task<SshResult> stopAgent(QString host, SshSettings settings);
  QCoro::Task<SshResult> deployContainerImage(std::optional<QString> expectedImage, QString host,
                                              SshSettings settings, QString localTarPath);

  // The agent's port on the nodes is fixed; tests that cannot use it move it here.
  void setAgentPortForTesting(int port);
  int agentPort() const { return m_agentPort; }

 private:
  // Throws on a host that can never be right or an unreadable ~/.ssh/config.
  ResolvedSshTarget resolve(const QString& host, const SshSettings& settings) const;
  QCoro::Task<SshResult> runResolved(ResolvedSshTarget target, QString command, Millis timeout);
  QCoro::Task<SshResult> deployAgentNative(QByteArray agentBytes, ResolvedSshTarget target, Millis timeout);
  QCoro::Task<SshResult> deployAgentLibrary(QByteArray agentBytes, ResolvedSshTarget target, Millis timeout);
  QCoro::Task<SshResult> startAgentResolved(QString host, ResolvedSshTarget target, QString nodeId);
  // The failure of the TCP probe of the target's SSH port, nothing when SSH may go ahead.
  QCoro::Task<std::optional<SshResult>> unreachable(ResolvedSshTarget target);

  Clock& m_clock;
  SshMultiplexer m_multiplexer;
  NativeSsh m_native;
  Millis m_probeLimit = kDefaultReachProbeLimit;
  int m_agentPort;
  TunnelRegistry m_tunnels;
};

}  // namespace orvane
