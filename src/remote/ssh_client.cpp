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
    : m_clock(clock), m_native(std::move(programs), clock), m_agentPort(kAgentPort), m_tunnels(clock) {}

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
  // Tunnels always use the OpenSSH client; a password cannot be used here.
  co_return co_await m_tunnels.setup(key, resolve(host, settings), m_native.programs(), m_agentPort);
}

void SshClient::teardownTunnels() { m_tunnels.teardown(); }

}  // namespace orvane
