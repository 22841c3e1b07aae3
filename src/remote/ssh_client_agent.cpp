// SshClient: node probes, agent installation and start, container image loading.
#include "remote/ssh_client.h"

#include "common/errors.h"
#include "common/file_chunks.h"
#include "remote/agent_scripts.h"
#include "remote/debug_log.h"
#include "remote/library_ssh.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace orvane {

namespace {

constexpr Millis kProbeLimit{10000};
constexpr Millis kStartLimit{60000};
constexpr Millis kImageLimit{28800LL * 1000};

QByteArray orNull(const std::optional<QString>& text) { return text ? text->toUtf8() : QByteArray("null"); }

}  // namespace

QCoro::Task<SshResult> SshClient::testConnection(QString host, SshSettings settings) {
  co_return co_await runCommand(QStringLiteral("hostname && uname -a"), host, settings, kProbeLimit);
}

QCoro::Task<SshResult> SshClient::detectArch(QString host, SshSettings settings) {
  SshResult result = co_await runCommand(QStringLiteral("uname -m"), host, settings, kProbeLimit);
  result.stdOut = mapArchitecture(result.stdOut);
  co_return result;
}

QCoro::Task<SshResult> SshClient::detectGpuVendor(QString host, SshSettings settings, Millis timeout) {
  SshResult result = co_await runCommand(gpuVendorProbeCommand(), host, settings, timeout);
  result.stdOut = normalizeVendor(result.stdOut);
  co_return result;
}

QCoro::Task<SshResult> SshClient::deployAgent(QByteArray agentBytes, QString host, SshSettings settings,
                                              Millis timeout) {
  ResolvedSshTarget target;
  try {
    target = resolve(host, settings);
  } catch (const std::exception& e) {
    co_return SshResult::failed(errorText(e));
  }
  if (target.useNative) co_return co_await deployAgentNative(std::move(agentBytes), target, timeout);
  co_return co_await deployAgentLibrary(std::move(agentBytes), target, timeout);
}

QCoro::Task<SshResult> SshClient::deployAgentNative(QByteArray agentBytes, ResolvedSshTarget target,
                                                    Millis timeout) {
  // Created 0700 by mkdtemp; removed with its contents however this returns.
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/helvo-agent-XXXXXX"));
  if (!dir.isValid()) co_return SshResult::failed(QStringLiteral("cannot create a temporary directory: ") + dir.errorString());
  const QString local = dir.filePath(QStringLiteral("helvo-agent"));
  QFile file(local);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(agentBytes) != agentBytes.size() ||
      !file.flush()) {
    co_return SshResult::failed(QStringLiteral("cannot write %1: %2").arg(local, file.errorString()));
  }
  file.close();
  const SshResult copy = co_await m_native.copyToUploadPath(target, local, timeout);
  if (!copy.success) co_return copy;
  co_return co_await m_native.run(target, installUploadedAgentCommand(), timeout);
}

QCoro::Task<SshResult> SshClient::deployAgentLibrary(QByteArray agentBytes, ResolvedSshTarget target,
                                                     Millis timeout) {
  try {
    auto session = co_await library_ssh::connect(target, timeout);
    co_await library_ssh::exec(session, QStringLiteral("pkill -x helvo-agent 2>/dev/null || true"));
    co_await m_clock.sleep(Millis(500));
    // SFTP does not expand shell variables: ask the shell which directory ${HOME:-/tmp} is.
    const auto home = co_await library_ssh::exec(session, QStringLiteral("printf '%s' \"${HOME:-/tmp}\""));
    const QString dir = QString::fromUtf8(home.output).trimmed();
    if (home.exitStatus != 0 || !dir.startsWith(QLatin1Char('/')))
      throw SshError(QStringLiteral("cannot determine the remote home directory (got \"%1\")").arg(dir));
    co_await library_ssh::writeFile(session, dir + QStringLiteral("/.helvo-agent/helvo-agent"),
                                    singleChunk(std::move(agentBytes)));
    co_return library_ssh::commandResult(co_await library_ssh::exec(session, installSftpAgentCommand()));
  } catch (const std::exception& e) {
    co_return SshResult::failed(errorText(e));
  }
}

QCoro::Task<SshResult> SshClient::startAgent(QString host, SshSettings settings, QString nodeId) {
  ResolvedSshTarget target;
  try {
    target = resolve(host, settings);
  } catch (const std::exception& e) {
    co_return SshResult::failed(errorText(e));
  }
  const SshResult running = co_await runResolved(target, alreadyRunningCheckCommand(m_agentPort), kProbeLimit);
  if (running.success && running.stdOut.contains(QStringLiteral("ALREADY_RUNNING")))
    co_return SshResult::ok(QStringLiteral("ALREADY_RUNNING (skipped restart)"));
  co_return co_await startAgentResolved(host, target, nodeId);
}

QCoro::Task<SshResult> SshClient::startAgentResolved(QString host, ResolvedSshTarget target, QString nodeId) {
  const QString script = startAgentScript(nodeId, m_agentPort);
  const QString prefix = QStringLiteral("startAgent %1 failed: ").arg(host);
  if (target.useNative) {
    SshResult result = co_await m_native.run(target, script, kStartLimit);
    appendDebugBlock(kStartDebugLogPath, debugTimestamp() + " startAgent " + host.toUtf8() +
                                             "\n  useNative: true\n  success: " +
                                             (result.success ? "true" : "false") + "\n  stdout: " +
                                             result.stdOut.toUtf8() + "\n  stderr: " + result.stdErr.toUtf8() +
                                             "\n  error: " + orNull(result.error) + "\n\n");
    if (result.success && !result.stdOut.contains(QStringLiteral("AGENT_NOT_RESPONDING"))) co_return result;
    result.success = false;
    result.error = prefix + summarizeStartAgentFailure(result.stdErr, result.stdOut, result.error);
    co_return result;
  }
  SshResult result = co_await library_ssh::run(target, script, kStartLimit);
  if (result.success && !result.stdOut.contains(QStringLiteral("AGENT_NOT_RESPONDING"))) co_return result;
  result.success = false;
  result.error = prefix + summarizeStartAgentFailure(QString(), result.stdOut,
                                                     result.stdOut.isEmpty() ? result.error : std::nullopt);
  co_return result;
}

QCoro::Task<SshResult> SshClient::deployContainerImage(std::optional<QString> expectedImage, QString host,
                                                       SshSettings settings, QString localTarPath) {
  if (!QFileInfo::exists(localTarPath)) co_return SshResult::failed(QStringLiteral("File not found: ") + localTarPath);
  ResolvedSshTarget target;
  try {
    target = resolve(host, settings);
  } catch (const std::exception& e) {
    co_return SshResult::failed(errorText(e));
  }
  const QString remotePath = QStringLiteral("/tmp/") + localTarPath.mid(localTarPath.lastIndexOf(QLatin1Char('/')) + 1);
  const QString load = loadDockerImageCommand(remotePath, expectedImage);
  if (target.useNative) {
    const SshResult upload = co_await m_native.runStream(target, remoteWriteStreamCommand(remotePath),
                                                         readFileChunks(localTarPath), kImageLimit);
    if (!upload.success) co_return upload;
    co_return co_await m_native.run(target, load, kImageLimit);
  }
  try {
    auto session = co_await library_ssh::connect(target, kImageLimit);
    co_await library_ssh::writeFile(session, remotePath, readFileChunks(localTarPath));
    co_return library_ssh::commandResult(co_await library_ssh::exec(session, load));
  } catch (const std::exception& e) {
    co_return SshResult::failed(errorText(e));
  }
}

}  // namespace orvane
