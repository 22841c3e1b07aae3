// SshClient: node probes, agent installation and start, container image loading.
#include "remote/ssh_client.h"

#include "common/errors.h"
#include "common/file_chunks.h"
#include "remote/agent_scripts.h"
#include "remote/debug_log.h"
#include "remote/library_ssh.h"
#include "remote/shell_quote.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <variant>

namespace orvane {

namespace {

constexpr Millis kProbeLimit{10000};
constexpr Millis kStartLimit{60000};
constexpr Millis kImageLimit{28800LL * 1000};
constexpr Millis kStopLimit{30000};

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
  if (auto down = co_await unreachable(target)) co_return *down;
  if (target.useNative) co_return co_await deployAgentNative(std::move(agentBytes), target, timeout);
  co_return co_await deployAgentLibrary(std::move(agentBytes), target, timeout);
}

namespace {

QString sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The private upload directory a command printed (on its line after `marker`), or a failure
// saying what came back.
std::variant<QString, SshResult> uploadDirFrom(const SshResult& made, const QString& marker = {}) {
  if (!made.success) return made;
  QString dir;
  for (const QString& line : made.stdOut.split(QLatin1Char('\n'))) {
    const QString text = line.trimmed();
    if (marker.isEmpty() || text.startsWith(marker)) dir = text.mid(marker.size());
  }
  if (!isPrivateUploadDir(dir))
    return SshResult::failed(QStringLiteral("cannot make a private upload directory on the node (got \"%1\")").arg(dir),
                             made.stdOut, made.stdErr);
  return dir;
}

// Passes the chunks on, adding each to `hash`.
QCoro::AsyncGenerator<QByteArray> hashedChunks(QCoro::AsyncGenerator<QByteArray> chunks,
                                               std::shared_ptr<QCryptographicHash> hash) {
  QCORO_FOREACH(QByteArray chunk, chunks) {
    hash->addData(chunk);
    co_yield chunk;
  }
}

}  // namespace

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
  // Never a fixed name in the node's /tmp: another user could have put a file or a link there.
  const auto remoteDir = uploadDirFrom(co_await m_native.run(target, privateUploadDirCommand(), timeout));
  if (const auto* failed = std::get_if<SshResult>(&remoteDir)) co_return *failed;
  const QString upload = std::get<QString>(remoteDir);
  const SshResult copy = co_await m_native.copyTo(target, local, upload + QStringLiteral("/helvo-agent"), timeout);
  if (!copy.success) {
    co_await m_native.run(target, QStringLiteral("rm -rf ") + shellQuote(upload), timeout);
    co_return copy;
  }
  co_return co_await m_native.run(target, installAgentCommand(upload, sha256Hex(agentBytes)), timeout);
}

QCoro::Task<SshResult> SshClient::deployAgentLibrary(QByteArray agentBytes, ResolvedSshTarget target,
                                                     Millis timeout) {
  try {
    auto session = co_await library_ssh::connect(target, timeout);
    const auto remoteDir =
        uploadDirFrom(library_ssh::commandResult(co_await library_ssh::exec(session, privateUploadDirCommand())));
    if (const auto* failed = std::get_if<SshResult>(&remoteDir)) co_return *failed;
    const QString upload = std::get<QString>(remoteDir);
    const QString digest = sha256Hex(agentBytes);
    co_await library_ssh::writeFile(session, upload + QStringLiteral("/helvo-agent"), singleChunk(std::move(agentBytes)),
                                    QStringLiteral("the agent binary"), m_clock);
    co_return library_ssh::commandResult(co_await library_ssh::exec(session, installAgentCommand(upload, digest)));
  } catch (const std::exception& e) {
    co_return SshResult::failed(errorText(e));
  }
}

QCoro::Task<SshResult> SshClient::startAgent(QString host, SshSettings settings, QString nodeId, QByteArray token) {
  ResolvedSshTarget target;
  try {
    target = resolve(host, settings);
  } catch (const std::exception& e) {
    co_return SshResult::failed(errorText(e));
  }
  const QString prefix = QStringLiteral("startAgent %1 failed: ").arg(host);
  if (auto down = co_await unreachable(target)) {
    down->error = prefix + *down->error;
    co_return *down;
  }
  if (token.isEmpty() || token.contains('\n'))
    co_return SshResult::failed(prefix + QStringLiteral("no usable agent token for this campaign"));
  // The token goes over the SSH channel, never on a command line; a running agent re-reads it.
  const QString check = QStringLiteral("echo TOKEN_WRITTEN; ") + alreadyRunningCheckCommand(m_agentPort);
  SshResult written;
  if (target.useNative) {
    written = co_await m_native.runStream(target, agentTokenFromStdinCommand() + QStringLiteral("; ") + check,
                                          singleChunk(token + '\n'), kProbeLimit, QStringLiteral("the agent token"));
  } else {
    try {
      auto session = co_await library_ssh::connect(target, kProbeLimit);
      const auto path = uploadDirFrom(
          library_ssh::commandResult(co_await library_ssh::exec(session, agentTokenPrepareCommand())));
      if (const auto* failed = std::get_if<SshResult>(&path)) {
        written = *failed;
      } else {
        co_await library_ssh::writeFile(session, std::get<QString>(path), singleChunk(token + '\n'),
                                        QStringLiteral("the agent token"), m_clock);
        written = library_ssh::commandResult(
            co_await library_ssh::exec(session, agentTokenCommitCommand() + QStringLiteral("; ") + check));
      }
    } catch (const std::exception& e) {
      written = SshResult::failed(errorText(e));
    }
  }
  if (!written.stdOut.contains(QStringLiteral("TOKEN_WRITTEN"))) {
    written.success = false;
    written.error = prefix + summarizeStartAgentFailure(written.stdErr, written.stdOut, written.error);
    co_return written;
  }
  if (written.stdOut.contains(QStringLiteral("ALREADY_RUNNING")))
    co_return SshResult::ok(QStringLiteral("ALREADY_RUNNING (skipped restart)"));
  co_return co_await startAgentResolved(host, target, nodeId);
}

QCoro::Task<SshResult> SshClient::stopAgent(QString host, SshSettings settings) {
  co_return co_await runCommand(stopAgentScript(), host, std::move(settings), kStopLimit);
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
  if (auto down = co_await unreachable(target)) co_return *down;
  // Hashed as it streams; the node checks its copy against it before docker loads it as root.
  auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
  if (target.useNative) {
    const QString marker = QStringLiteral("UPLOAD_DIR=");
    const SshResult upload = co_await m_native.runStream(
        target,
        QStringLiteral("set -e; d=$(%1); cat > \"$d/image.tar\"; echo \"%2$d\"").arg(privateUploadDirCommand(), marker),
        hashedChunks(readFileChunks(localTarPath), hash), kImageLimit, QFileInfo(localTarPath).fileName());
    const auto remoteDir = uploadDirFrom(upload, marker);
    if (const auto* failed = std::get_if<SshResult>(&remoteDir)) co_return *failed;
    const QString load = loadDockerImageCommand(std::get<QString>(remoteDir),
                                                QString::fromLatin1(hash->result().toHex()), expectedImage);
    co_return co_await m_native.run(target, load, kImageLimit);
  }
  try {
    auto session = co_await library_ssh::connect(target, kImageLimit);
    const auto remoteDir =
        uploadDirFrom(library_ssh::commandResult(co_await library_ssh::exec(session, privateUploadDirCommand())));
    if (const auto* failed = std::get_if<SshResult>(&remoteDir)) co_return *failed;
    const QString dir = std::get<QString>(remoteDir);
    co_await library_ssh::writeFile(session, dir + QStringLiteral("/image.tar"),
                                    hashedChunks(readFileChunks(localTarPath), hash), QFileInfo(localTarPath).fileName(),
                                    m_clock);
    const QString load = loadDockerImageCommand(dir, QString::fromLatin1(hash->result().toHex()), expectedImage);
    co_return library_ssh::commandResult(co_await library_ssh::exec(session, load));
  } catch (const std::exception& e) {
    co_return SshResult::failed(errorText(e));
  }
}

}  // namespace orvane
