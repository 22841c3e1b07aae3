#include "remote/ssh_client.h"

#include "common/errors.h"
#include "remote/agent_scripts.h"
#include "remote/home_dir.h"
#include "remote/library_ssh.h"
#include "remote/shell_quote.h"
#include "remote/ssh_config.h"

namespace orvane {

namespace {

constexpr Millis kStreamLimit{14400LL * 1000};

}  // namespace

SshClient::SshClient(Clock& clock, std::function<SshPrograms()> programs)
    : m_clock(clock), m_native(std::move(programs), clock), m_agentPort(kAgentPort), m_tunnels(clock) {
  m_native.setMultiplexer(&m_multiplexer);
}

void SshClient::setMultiplexing(bool on) {
  if (on) {
    m_native.setMultiplexer(&m_multiplexer);
    return;
  }
  m_native.setMultiplexer(nullptr);
  m_multiplexer.closeAll();
}

void SshClient::closeConnections() {
  m_tunnels.teardown(false);
  m_multiplexer.closeAll();
}

QCoro::Task<std::optional<SshResult>> SshClient::unreachable(ResolvedSshTarget target) {
  if (m_probeLimit.count() <= 0 || target.probeHost.isEmpty()) co_return std::nullopt;
  // A live master already has its connection (and ends within seconds when the link dies).
  if (target.useNative && m_native.multiplexer() && m_native.multiplexer()->hasLiveMaster(target))
    co_return std::nullopt;
  const int port = target.port > 0 ? target.port : 22;
  if (auto failure = co_await probeSshPort(target.probeHost, port, m_probeLimit))
    co_return SshResult::failed(*failure);
  co_return std::nullopt;
}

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
  // ssh's own connect tells a dead node apart (see NativeSsh::run): no probe beforehand, which
  // would cost every node's sshd one more fork and re-exec.
  if (target.useNative) co_return co_await m_native.run(target, command, timeout, m_probeLimit);
  if (auto down = co_await unreachable(target)) co_return *down;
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
  if (auto down = co_await unreachable(target)) co_return *down;
  if (target.useNative) {
    co_return co_await m_native.runStream(target, remoteWriteStreamCommand(remotePath), std::move(stream),
                                          kStreamLimit, remotePath);
  }
  const QString dir = remotePath.left(remotePath.lastIndexOf(QLatin1Char('/')));
  library_ssh::Session session;
  QString privateDir;
  QString error;
  try {
    session = co_await library_ssh::connect(target, kStreamLimit);
    // As on the native path: a private directory beside the final name, moved into place when complete.
    const SshResult made = library_ssh::commandResult(co_await library_ssh::exec(
        session, QStringLiteral("mkdir -p %1 && mktemp -d %2")
                     .arg(shellQuote(dir), shellQuote(dir + QStringLiteral("/.orvane-upload-XXXXXX")))));
    if (!made.success || !isPrivateUploadDir(made.stdOut))
      co_return SshResult::failed(made.error.value_or(
          QStringLiteral("cannot make a private upload directory in %1 (got \"%2\")").arg(dir, made.stdOut)));
    privateDir = made.stdOut;
    co_await library_ssh::writeFile(session, privateDir + QStringLiteral("/data"), std::move(stream), remotePath,
                                    m_clock);
    const SshResult moved = library_ssh::commandResult(co_await library_ssh::exec(
        session, QStringLiteral("chmod 644 %1/data && mv -f %1/data %2; rm -rf %1")
                     .arg(shellQuote(privateDir), shellQuote(remotePath))));
    if (!moved.success) co_return moved;
    co_return SshResult::ok(QStringLiteral("written: ") + remotePath);
  } catch (const std::exception& e) {
    error = errorText(e);
  }
  if (session && !privateDir.isEmpty()) {
    try {
      co_await library_ssh::exec(session, QStringLiteral("rm -rf ") + shellQuote(privateDir));
    } catch (...) {
      // The connection itself broke; the private directory stays behind, unreadable to others.
    }
  }
  co_return SshResult::failed(error);
}

QCoro::Task<int> SshClient::setupTunnel(QString host, SshSettings settings) {
  const QString key = QStringLiteral("%1:%2").arg(host).arg(m_agentPort);
  const ResolvedSshTarget target = resolve(host, settings);
  if (auto down = co_await unreachable(target))
    throw StateError(QStringLiteral("SSH tunnel to %1 failed to start: %2").arg(key, down->error.value_or(QString())));
  // Tunnels always use the OpenSSH client; a password cannot be used here.
  co_return co_await m_tunnels.setup(key, target, m_native.programs(), m_agentPort,
                                     m_native.multiplexer() ? m_native.multiplexer()->options(target) : QStringList());
}

void SshClient::teardownTunnels() { m_tunnels.teardown(); }

}  // namespace orvane
