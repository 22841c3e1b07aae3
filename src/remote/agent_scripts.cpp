#include "remote/agent_scripts.h"

#include "remote/shell_quote.h"

#include <QRegularExpression>
#include <QStringList>

namespace orvane {

namespace {

const QString kSystemPath = QString::fromLatin1(kAgentSystemPath);
const QString kAgentDir = QStringLiteral("A=\"%1\"").arg(QLatin1String(kAgentDirExpr));
// Creates the agent directory private to the login user, refusing one somebody else owns.
const QString kPrivateAgentDir = kAgentDir + QStringLiteral(
    "; mkdir -p \"$A\"; chmod 700 \"$A\"; "
    "if [ ! -O \"$A\" ]; then echo \"AGENT_DIR_NOT_OWNED: $A\"; exit 4; fi");

}  // namespace

QString gpuVendorProbeCommand() {
  return QStringLiteral(
      "if [ -e /proc/driver/nvidia/version ] || command -v nvidia-smi >/dev/null 2>&1; then echo nvidia; "
      "elif [ -e /dev/kfd ] || [ -d /opt/rocm ] || command -v rocm-smi >/dev/null 2>&1 || command -v amd-smi "
      ">/dev/null 2>&1 || command -v rocminfo >/dev/null 2>&1; then echo amd; else echo unknown; fi");
}

QString normalizeVendor(const QString& text) {
  const QString vendor = text.trimmed().toLower();
  if (vendor == QStringLiteral("nvidia") || vendor == QStringLiteral("amd")) return vendor;
  return QStringLiteral("unknown");
}

QString mapArchitecture(const QString& unameMachine) {
  const QString arch = unameMachine.trimmed();
  if (arch == QStringLiteral("x86_64")) return QStringLiteral("amd64");
  if (arch == QStringLiteral("aarch64") || arch == QStringLiteral("arm64")) return QStringLiteral("arm64");
  return arch;
}

QString privateUploadDirCommand() { return QStringLiteral("umask 077; mktemp -d"); }

bool isPrivateUploadDir(const QString& path) {
  static const QRegularExpression plain(QStringLiteral("^/[A-Za-z0-9._/-]+$"));
  return plain.match(path).hasMatch() && !path.contains(QStringLiteral(".."));
}

QString installAgentCommand(const QString& uploadDir, const QString& sha256) {
  return QStringList{
      QStringLiteral("set -e; umask 077; d=%1; trap 'rm -rf \"$d\"' EXIT").arg(shellQuote(uploadDir)),
      QStringLiteral("sum=$(sha256sum \"$d/helvo-agent\" | cut -d' ' -f1)"),
      QStringLiteral("if [ \"$sum\" != %1 ]; then echo \"AGENT_DIGEST_MISMATCH: expected %2, got $sum\"; exit 3; fi")
          .arg(shellQuote(sha256), sha256),
      QStringLiteral("(pkill -x helvo-agent 2>/dev/null || true)"),
      kPrivateAgentDir,
      QStringLiteral("cp \"$d/helvo-agent\" \"$A/helvo-agent.new\"; chmod 700 \"$A/helvo-agent.new\"; "
                     "mv -f \"$A/helvo-agent.new\" \"$A/helvo-agent\""),
      QStringLiteral("if [ \"$(id -u)\" = 0 ]; then (mkdir -p /opt/helvo-agent && chmod 755 /opt/helvo-agent && "
                     "cp \"$d/helvo-agent\" /opt/helvo-agent/helvo-agent.new && chmod 755 "
                     "/opt/helvo-agent/helvo-agent.new && mv -f /opt/helvo-agent/helvo-agent.new "
                     "/opt/helvo-agent/helvo-agent) 2>/dev/null || true; fi"),
      QStringLiteral("ls -lh \"$A/helvo-agent\""),
      QStringLiteral("ls -lh /opt/helvo-agent/helvo-agent 2>/dev/null || true"),
  }
      .join(QStringLiteral("; "));
}

QString agentTokenFromStdinCommand() {
  return QStringLiteral("umask 077; ") + kPrivateAgentDir +
         QStringLiteral("; t=''; IFS= read -r t || true; "
                        "if [ -z \"$t\" ]; then echo \"AGENT_TOKEN_MISSING\"; exit 5; fi; "
                        "printf '%s\\n' \"$t\" > \"$A/token.new\"; mv -f \"$A/token.new\" \"$A/token\"");
}

QString agentTokenPrepareCommand() {
  return QStringLiteral("umask 077; ") + kPrivateAgentDir +
         QStringLiteral("; rm -f \"$A/token.new\"; printf '%s' \"$A/token.new\"");
}

QString agentTokenCommitCommand() {
  // SFTP creates files with its own mode; inside the 0700 directory nobody else could read it meanwhile.
  return kAgentDir + QStringLiteral("; chmod 600 \"$A/token.new\" && mv -f \"$A/token.new\" \"$A/token\"");
}

QString alreadyRunningCheckCommand(int agentPort) {
  // Only an agent that enforces a token file counts; an older or open one is restarted with it.
  return QStringLiteral("curl -sf --max-time 5 http://localhost:%1/health >/dev/null 2>&1 && curl -sf --max-time 5 "
                        "http://localhost:%1/.well-known/agent-card.json 2>/dev/null | grep -q '\"securitySchemes\"' "
                        "&& echo ALREADY_RUNNING")
      .arg(agentPort);
}

QString startAgentScript(const QString& nodeId, int agentPort) {
  const QString port = QString::number(agentPort);
  const QStringList parts{
      QStringLiteral("(pkill -x helvo-agent 2>/dev/null || true)"),
      kAgentDir,
      QStringLiteral("AGENT_BIN=\"$A/helvo-agent\""),
      QStringLiteral("if [ ! -x \"$AGENT_BIN\" ] && [ -x \"%1\" ]; then AGENT_BIN=\"%1\"; fi").arg(kSystemPath),
      QStringLiteral("if [ ! -x \"$AGENT_BIN\" ]; then echo \"AGENT_BINARY_MISSING\"; ls -lh %1 2>/dev/null || true; "
                     "ls -lh \"$A/helvo-agent\" 2>/dev/null || true; fi")
          .arg(kSystemPath),
      QStringLiteral("if [ ! -s \"$A/token\" ]; then echo \"AGENT_TOKEN_MISSING\"; exit 1; fi"),
      QStringLiteral("echo \"AGENT_BIN_SELECTED=$AGENT_BIN\""),
      QStringLiteral("HELVO_VENDOR=$(%1)").arg(gpuVendorProbeCommand()),
      QStringLiteral("if [ \"$HELVO_VENDOR\" = \"unknown\" ]; then HELVO_VENDOR=nvidia; fi"),
      // The node id is ours ("gpu-node-NN"), inserted as is.
      QStringLiteral("HELVO_MOCK_RUN=0 HELVO_STRICT_HEALTH_CHECKS=0 HELVO_REAL_LLM_WORKLOADS=0 NODE_ID=%1 "
                     "A2A_PORT=%2 EXTERNAL_A2A_PORT=%2 HELVO_VENDOR=$HELVO_VENDOR "
                     "HELVO_AGENT_TOKEN_FILE=\"$A/token\" setsid \"$AGENT_BIN\" > \"$A/helvo-agent.log\" 2>&1 "
                     "< /dev/null & "
                     "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do if curl -sf --max-time 2 http://localhost:%2/health 2>/dev/null; "
                     "then exit 0; fi; sleep 1; done")
          .arg(nodeId, port),
      QStringLiteral("echo \"AGENT_NOT_RESPONDING\"; echo \"PROCESS_SNAPSHOT\""),
      QStringLiteral("(pgrep -af helvo-agent 2>/dev/null || ps -ef | grep -E \"helvo-agent\" | grep -v grep || true) "
                     "| head -n 5"),
      QStringLiteral("echo \"LOG_TAIL\"; tail -n 40 \"$A/helvo-agent.log\" 2>/dev/null || echo \"NO_AGENT_LOG\""),
  };
  return parts.join(QStringLiteral("; "));
}

QString stopAgentScript() {
  return QStringList{
      kAgentDir,
      QStringLiteral("(pkill -TERM -x helvo-agent 2>/dev/null || true)"),
      QStringLiteral("for i in 1 2 3 4 5 6 7 8 9 10; do pgrep -x helvo-agent >/dev/null 2>&1 || break; sleep 1; done"),
      QStringLiteral("(pkill -KILL -x helvo-agent 2>/dev/null || true)"),
      QStringLiteral("rm -f \"$A/token\" \"$A/token.new\""),
      // What the agent could not remove itself (it was killed, or docker hung).
      QStringLiteral("for D in docker \"sudo -n docker\"; do C=$($D ps -a --filter name=helvo- --format "
                     "'{{.ID}} {{.Names}}' 2>/dev/null) || continue; C=$(printf '%s\\n' \"$C\" | "
                     "awk '$2 ~ /^helvo-/ {print $1}'); if [ -n \"$C\" ]; then $D rm -f $C >/dev/null 2>&1 || "
                     "true; fi; break; done"),
      QStringLiteral("sleep 0.2; if pgrep -x helvo-agent >/dev/null 2>&1; then echo AGENT_STILL_RUNNING; exit 1; fi"),
      QStringLiteral("echo AGENT_STOPPED"),
  }
      .join(QStringLiteral("; "));
}

QString summarizeStartAgentFailure(const QString& stdErr, const QString& stdOut,
                                   const std::optional<QString>& fallbackError) {
  QStringList present;
  for (const QString& text : {stdOut, stdErr, fallbackError.value_or(QString())}) {
    if (!text.isEmpty()) present << text;
  }
  const QString joined = present.join(QLatin1Char('\n'));
  if (joined.contains(QStringLiteral("ModuleNotFoundError: No module named 'worker.skills.validate'")))
    return QStringLiteral(
        "stale helvo-agent binary detected on the node. The uploaded agent is still importing removed module "
        "`worker.skills.validate`. Restart or rebuild the GUI you are running if needed, then run Deploy Agents "
        "again so the current `gui/assets/agent` binary is uploaded.");
  if (joined.contains(QStringLiteral("helvo-agent: 1: Syntax error: \"(\" unexpected")))
    return QStringLiteral(
        "the deployed helvo-agent binary is not runnable (wrong architecture or corrupted upload). Run Deploy "
        "Agents again with the correct agent binary for this node.");
  // Markers count only at the start of a line: the process snapshot quotes the script itself.
  const auto printed = [&joined](const char* marker) {
    return joined.startsWith(QLatin1String(marker)) || joined.contains(QLatin1Char('\n') + QLatin1String(marker));
  };
  if (printed("AGENT_TOKEN_MISSING"))
    return QStringLiteral("the campaign's agent token is missing on the node; start the agents again.");
  if (printed("AGENT_DIR_NOT_OWNED"))
    return QStringLiteral("the agent directory on the node belongs to another user; remove it or log in as its owner.");
  if (printed("AGENT_BINARY_MISSING"))
    return QStringLiteral("helvo-agent is missing on the node. Run Deploy Agents before starting workers.");
  if (fallbackError) return *fallbackError;
  if (!stdErr.isEmpty()) return stdErr;
  if (!stdOut.isEmpty()) return stdOut;
  return QStringLiteral("unknown error");
}

QString verifyDockerImageCommand(const QString& image) {
  const QString quoted = shellQuote(image);
  return QStringLiteral(
             "if ! ((docker image inspect %1 >/dev/null 2>&1) || (sudo -n docker image inspect %1 >/dev/null "
             "2>&1)); then echo \"EXPECTED_IMAGE_MISSING: %2\"; exit 1; fi")
      .arg(quoted, image);
}

QString loadDockerImageCommand(const QString& uploadDir, const QString& sha256,
                               const std::optional<QString>& expectedImage) {
  const QString verify = expectedImage && !expectedImage->isEmpty()
                             ? QStringLiteral("; ") + verifyDockerImageCommand(*expectedImage)
                             : QString();
  return QStringLiteral(
             "set -e; d=%1; trap 'rm -rf \"$d\"' EXIT; sum=$(sha256sum \"$d/image.tar\" | cut -d' ' -f1); "
             "if [ \"$sum\" != %2 ]; then echo \"IMAGE_DIGEST_MISMATCH: expected %3, got $sum\"; exit 3; fi; "
             "((docker load -i \"$d/image.tar\") || (sudo -n docker load -i \"$d/image.tar\"))%4")
      .arg(shellQuote(uploadDir), shellQuote(sha256), sha256, verify);
}

}  // namespace orvane
