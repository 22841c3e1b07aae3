#include "remote/ssh_client.h"

#include "common/errors.h"
#include "remote/agent_scripts.h"
#include "remote/home_dir.h"
#include "remote/library_ssh.h"
#include "remote/ssh_config.h"

namespace orvane {

namespace {

constexpr Millis kStreamLimit{14400LL * 1000};

}  // namespace

SshClient::SshClient(Clock& clock, std::function<SshPrograms()> programs)
    : m_clock(clock), m_native(std::move(programs)), m_agentPort(kAgentPort), m_tunnels(clock) {}

void SshClient::setAgentPortForTesting(int port) { m_agentPort = port; }

ResolvedSshTarget SshClient::resolve(const QString& host, const SshSettings& settings) const {
  const QString normalized = normalizeHost(host);
  // ssh and scp would read such a text as an option.
  if (normalized.isEmpty() || normalized.startsWith(QLatin1Char('-')))
    throw ArgumentError(QStringLiteral("host \"%1\" is empty or begins with \"-\"").arg(normalized));
  if (settings.user.trimmed().startsWith(QLatin1Char('-')))
    throw ArgumentError(QStringLiteral("user \"%1\" begins with \"-\"").arg(settings.user));
  const SshConfig config = resolveConfigForHost(loadSshConfigEntries(), normalized);
  return resolveTarget(host, settings, config, resolveHomeDir());
}

QCoro::Task<SshResult> SshClient::runResolved(ResolvedSshTarget target, QString command, Millis timeout) {
  if (target.useNative) co_return co_await m_native.run(target, command, timeout);
  co_return co_await library_ssh::run(target, command, timeout);
}

QCoro::Task<SshResult> SshClient::runCommand(QString command, QString host, SshSettings settings, Millis timeout) {
  ResolvedSshTarget target;
  try {
    target = resolve(host, settings);
  } catch (const std::exception& e) {
    co_return SshResult::failed(errorText(e));
  }
  co_return co_await runResolved(target, command, timeout);
}

QCoro::Task<SshResult> SshClient::sftpWriteStream(QCoro::AsyncGenerator<QByteArray> stream, QString host,
                                                  SshSettings settings, QString remotePath) {
  ResolvedSshTarget target;
  try {
    if (!remotePath.contains(QLatin1Char('/')))
      throw ArgumentError(QStringLiteral("remote path \"%1\" has no directory").arg(remotePath));
    target = resolve(host, settings);
  } catch (const std::exception& e) {
    co_return SshResult::failed(errorText(e));
  }
  if (target.useNative) {
    co_return co_await m_native.runStream(target, remoteWriteStreamCommand(remotePath), std::move(stream),
                                          kStreamLimit);
  }
  try {
    auto session = co_await library_ssh::connect(target, kStreamLimit);
    co_await library_ssh::writeFile(session, remotePath, std::move(stream));
    co_return SshResult::ok(QStringLiteral("written: ") + remotePath);
  } catch (const std::exception& e) {
    co_return SshResult::failed(errorText(e));
  }
}

QCoro::Task<int> SshClient::setupTunnel(QString host, SshSettings settings) {
  const QString key = QStringLiteral("%1:%2").arg(host).arg(m_agentPort);
  // Tunnels always use the OpenSSH client; a password cannot be used here.
  co_return co_await m_tunnels.setup(key, resolve(host, settings), m_native.programs(), m_agentPort);
}

void SshClient::teardownTunnels() { m_tunnels.teardown(); }

}  // namespace orvane
