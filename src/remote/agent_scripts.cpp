#include "remote/agent_scripts.h"

#include "remote/shell_quote.h"

#include <QStringList>

namespace orvane {

namespace {

const QString kHomePath = QString::fromLatin1(kAgentHomePath);
const QString kSystemPath = QString::fromLatin1(kAgentSystemPath);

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

QString installUploadedAgentCommand() {
  return QStringList{
      QStringLiteral("set -e"),
      QStringLiteral("(pkill -x helvo-agent 2>/dev/null || true)"),
      QStringLiteral("mkdir -p ${HOME:-/tmp}/.helvo-agent && cp /tmp/helvo-agent-upload "
                     "${HOME:-/tmp}/.helvo-agent/helvo-agent && chmod +x ${HOME:-/tmp}/.helvo-agent/helvo-agent"),
      QStringLiteral("(mkdir -p /opt/helvo-agent 2>/dev/null || true)"),
      QStringLiteral("(cp /tmp/helvo-agent-upload /opt/helvo-agent/helvo-agent 2>/dev/null || true)"),
      QStringLiteral("(chmod +x /opt/helvo-agent/helvo-agent 2>/dev/null || true)"),
      QStringLiteral("rm -f /tmp/helvo-agent-upload"),
      QStringLiteral("ls -lh ${HOME:-/tmp}/.helvo-agent/helvo-agent"),
      QStringLiteral("ls -lh /opt/helvo-agent/helvo-agent 2>/dev/null || true"),
  }
      .join(QStringLiteral("; "));
}

QString installSftpAgentCommand() {
  return QStringLiteral(
      "set -e; chmod +x ${HOME:-/tmp}/.helvo-agent/helvo-agent; (mkdir -p /opt/helvo-agent 2>/dev/null || true); "
      "(cp ${HOME:-/tmp}/.helvo-agent/helvo-agent /opt/helvo-agent/helvo-agent 2>/dev/null || true); "
      "(chmod +x /opt/helvo-agent/helvo-agent 2>/dev/null || true); ls -lh ${HOME:-/tmp}/.helvo-agent/helvo-agent; "
      "ls -lh /opt/helvo-agent/helvo-agent 2>/dev/null || true");
}

QString alreadyRunningCheckCommand(int agentPort) {
  return QStringLiteral("curl -sf http://localhost:%1/health 2>/dev/null && echo ALREADY_RUNNING").arg(agentPort);
}

QString startAgentScript(const QString& nodeId, int agentPort) {
  const QString port = QString::number(agentPort);
  const QStringList parts{
      QStringLiteral("(pkill -x helvo-agent 2>/dev/null || true)"),
      QStringLiteral("AGENT_BIN=\"%1\"").arg(kHomePath),
      QStringLiteral("if [ ! -x \"$AGENT_BIN\" ] && [ -x \"%1\" ]; then AGENT_BIN=\"%1\"; fi").arg(kSystemPath),
      QStringLiteral("if [ ! -x \"$AGENT_BIN\" ]; then echo \"AGENT_BINARY_MISSING\"; ls -lh %1 2>/dev/null || true; "
                     "ls -lh %2 2>/dev/null || true; fi")
          .arg(kSystemPath, kHomePath),
      QStringLiteral("echo \"AGENT_BIN_SELECTED=$AGENT_BIN\""),
      QStringLiteral("HELVO_VENDOR=$(%1)").arg(gpuVendorProbeCommand()),
      QStringLiteral("if [ \"$HELVO_VENDOR\" = \"unknown\" ]; then HELVO_VENDOR=nvidia; fi"),
      // The node id is ours ("gpu-node-NN"), inserted as is.
      QStringLiteral("HELVO_MOCK_RUN=0 HELVO_STRICT_HEALTH_CHECKS=0 HELVO_REAL_LLM_WORKLOADS=0 NODE_ID=%1 "
                     "A2A_PORT=%2 EXTERNAL_A2A_PORT=%2 HELVO_VENDOR=$HELVO_VENDOR setsid \"$AGENT_BIN\" > "
                     "/tmp/helvo-agent.log 2>&1 < /dev/null & "
                     "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do if curl -sf http://localhost:%2/health 2>/dev/null; "
                     "then exit 0; fi; sleep 1; done")
          .arg(nodeId, port),
      QStringLiteral("echo \"AGENT_NOT_RESPONDING\"; echo \"PROCESS_SNAPSHOT\""),
      QStringLiteral("(pgrep -af helvo-agent 2>/dev/null || ps -ef | grep -E \"helvo-agent\" | grep -v grep || true) "
                     "| head -n 5"),
      QStringLiteral("echo \"LOG_TAIL\"; tail -n 40 /tmp/helvo-agent.log 2>/dev/null || echo \"NO_AGENT_LOG\""),
  };
  return parts.join(QStringLiteral("; "));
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
  if (joined.contains(QStringLiteral("AGENT_BINARY_MISSING")))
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

QString loadDockerImageCommand(const QString& remoteTarPath, const std::optional<QString>& expectedImage) {
  const QString path = shellQuote(remoteTarPath);
  const QString verify = expectedImage && !expectedImage->isEmpty()
                             ? verifyDockerImageCommand(*expectedImage) + QStringLiteral("; ")
                             : QString();
  return QStringLiteral("set -e; ((docker load -i %1) || (sudo -n docker load -i %1)); %2rm -f %1").arg(path, verify);
}

}  // namespace orvane
