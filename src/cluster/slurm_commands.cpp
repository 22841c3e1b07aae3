#include "cluster/slurm_commands.h"

#include "remote/shell_quote.h"

#include <QRegularExpression>

namespace orvane {

namespace {

const QString kReasonPrefix = QStringLiteral("orvane:");

QString jobOption(const QString& jobId) { return QStringLiteral("--jobid=") + jobId; }

}  // namespace

SlurmAgentFiles slurmAgentFiles(const QString& jobId, const QString& nonce) {
  // sbcast cannot create directories, so the files sit in the nodes' shared /tmp: the nonce
  // keeps another user from creating them ahead of us, the job id keeps allocations apart.
  return {QStringLiteral("/tmp/orvane-%1-%2-helvo-agent").arg(jobId, nonce),
          QStringLiteral("/tmp/orvane-%1-%2-token").arg(jobId, nonce)};
}

QStringList sallocCommand(const SlurmOptions& options, const QString& jobName) {
  // The --name=value form: a value can never be read as an option of its own.
  QStringList command{QStringLiteral("salloc"), QStringLiteral("--no-shell"), QStringLiteral("--exclusive"),
                      QStringLiteral("--job-name=") + jobName};
  if (!options.partition.isEmpty()) command << QStringLiteral("--partition=") + options.partition;
  if (options.nodes) command << QStringLiteral("--nodes=%1").arg(*options.nodes);
  if (!options.nodeList.isEmpty()) command << QStringLiteral("--nodelist=") + options.nodeList;
  if (!options.timeLimit.isEmpty()) command << QStringLiteral("--time=") + options.timeLimit;
  if (!options.account.isEmpty()) command << QStringLiteral("--account=") + options.account;
  return command;
}

QStringList hostnamesCommand(const QString& nodeList) {
  return {QStringLiteral("scontrol"), QStringLiteral("show"), QStringLiteral("hostnames"), nodeList};
}

QStringList showNodesCommand(const QString& nodeList) {
  return {QStringLiteral("scontrol"), QStringLiteral("-o"), QStringLiteral("show"), QStringLiteral("node"), nodeList};
}

QStringList showJobCommand(const QString& jobId) {
  return {QStringLiteral("scontrol"), QStringLiteral("-o"), QStringLiteral("show"), QStringLiteral("job"), jobId};
}

QStringList sbcastCommand(const QString& jobId, const QString& localFile, const QString& nodePath) {
  // --preserve keeps the mode: the token stays 0600 on the nodes. Without --force a file
  // already there (someone else's) fails the copy instead of being written into.
  return {QStringLiteral("sbcast"), jobOption(jobId), QStringLiteral("--preserve"), localFile, nodePath};
}

QStringList agentStepCommand(const QString& jobId, int nodeCount, const SlurmAgentFiles& files, int agentPort) {
  const QString port = QString::number(agentPort);
  return {QStringLiteral("srun"), jobOption(jobId), QStringLiteral("--nodes=%1").arg(nodeCount),
          QStringLiteral("--ntasks=%1").arg(nodeCount), QStringLiteral("--ntasks-per-node=1"),
          QStringLiteral("--job-name=orvane-agents"), QStringLiteral("--kill-on-bad-exit=0"),
          QStringLiteral("--export=ALL,A2A_PORT=%1,EXTERNAL_A2A_PORT=%1,HELVO_AGENT_TOKEN_FILE=%2").arg(port, files.token),
          // The node ids follow the allocation's node order, as the SSH path's follow the hosts file.
          QStringLiteral("sh"), QStringLiteral("-c"),
          QStringLiteral("NODE_ID=$(printf 'gpu-node-%02d' $((SLURM_NODEID + 1))) exec \"$0\""), files.binary};
}

QStringList cleanupStepCommand(const QString& jobId, int nodeCount, const SlurmAgentFiles& files) {
  return {QStringLiteral("srun"), jobOption(jobId), QStringLiteral("--nodes=%1").arg(nodeCount),
          QStringLiteral("--ntasks=%1").arg(nodeCount), QStringLiteral("--ntasks-per-node=1"), QStringLiteral("--overlap"),
          QStringLiteral("--job-name=orvane-cleanup"), QStringLiteral("sh"), QStringLiteral("-c"),
          QStringLiteral("rm -f -- \"$0\" \"$1\"; "
                         "C=$(docker ps -a --filter name=helvo- --format '{{.ID}} {{.Names}}' 2>/dev/null | "
                         "awk '$2 ~ /^helvo-/ {print $1}'); if [ -n \"$C\" ]; then docker rm -f $C >/dev/null 2>&1; fi; "
                         "true"),
          files.binary, files.token};
}

QStringList signalStepCommand(const QString& jobId, const QString& signal) {
  return {QStringLiteral("scancel"), QStringLiteral("--signal=") + signal, jobId};
}

QStringList cancelCommand(const QString& jobIdOrStep) { return {QStringLiteral("scancel"), jobIdOrStep}; }

QStringList cancelByNameCommand(const QString& jobName) {
  return {QStringLiteral("scancel"), QStringLiteral("--name=") + jobName};
}

QStringList drainCommand(const QString& node, const QString& reason) {
  return {QStringLiteral("scontrol"), QStringLiteral("update"), QStringLiteral("NodeName=") + node,
          QStringLiteral("State=DRAIN"), QStringLiteral("Reason=") + reason};
}

QStringList resumeCommand(const QString& node) {
  return {QStringLiteral("scontrol"), QStringLiteral("update"), QStringLiteral("NodeName=") + node,
          QStringLiteral("State=RESUME")};
}

QStringList throughSsh(const QString& host, const QStringList& command) {
  QStringList quoted;
  for (const QString& word : command) quoted << shellQuote(word);
  return {QStringLiteral("ssh"), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"), QStringLiteral("--"), host,
          quoted.join(QLatin1Char(' '))};
}

QString drainReason(const QString& checkId, const QString& sessionId) {
  return QStringLiteral("%1 %2 failed (%3)").arg(kReasonPrefix, checkId, sessionId);
}

bool isOrvaneReason(const QString& reason) { return reason.startsWith(kReasonPrefix); }

std::optional<QString> grantedJobId(const QString& sallocStderr) {
  static const QRegularExpression granted(QStringLiteral("Granted job allocation (\\d+)"));
  const auto match = granted.match(sallocStderr);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1);
}

namespace {

// Key=value pairs of one `-o` line; a value runs up to the next " Key=".
QList<std::pair<QString, QString>> keyValues(const QString& line) {
  static const QRegularExpression key(QStringLiteral("(?:^|\\s+)([A-Za-z_][A-Za-z0-9_:]*)="));
  QList<std::pair<QString, QString>> pairs;
  auto it = key.globalMatch(line);
  std::optional<QRegularExpressionMatch> previous;
  while (it.hasNext()) {
    const QRegularExpressionMatch match = it.next();
    if (previous)
      pairs.append({previous->captured(1),
                    line.mid(previous->capturedEnd(0), match.capturedStart(0) - previous->capturedEnd(0)).trimmed()});
    previous = match;
  }
  if (previous) pairs.append({previous->captured(1), line.mid(previous->capturedEnd(0)).trimmed()});
  return pairs;
}

}  // namespace

std::optional<QString> jobNodeList(const QString& showJobOutput) {
  for (const auto& [key, value] : keyValues(showJobOutput.trimmed())) {
    if (key == QLatin1String("NodeList") && !value.isEmpty() && value != QLatin1String("(null)")) return value;
  }
  return std::nullopt;
}

QStringList parseHostnames(const QString& output) {
  QStringList names;
  for (const QString& line : output.split(QLatin1Char('\n'))) {
    const QString name = line.trimmed();
    if (!name.isEmpty()) names << name;
  }
  return names;
}

bool SlurmNode::drained() const {
  for (const QString& part : state.split(QLatin1Char('+'))) {
    if (part.startsWith(QLatin1String("DRAIN"))) return true;
  }
  return false;
}

std::vector<SlurmNode> parseShowNodes(const QString& output) {
  static const QRegularExpression stamp(QStringLiteral("\\s*\\[[^\\]]*@[^\\]]*\\]$"));
  std::vector<SlurmNode> nodes;
  for (const QString& raw : output.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (!line.startsWith(QLatin1String("NodeName="))) continue;
    SlurmNode node;
    for (const auto& [key, value] : keyValues(line)) {
      if (key == QLatin1String("NodeName"))
        node.name = value;
      else if (key == QLatin1String("NodeAddr"))
        node.address = value;
      else if (key == QLatin1String("Arch"))
        node.arch = value;
      else if (key == QLatin1String("State"))
        node.state = value;
      else if (key == QLatin1String("Reason"))
        node.reason = QString(value).remove(stamp);
    }
    if (node.address.isEmpty()) node.address = node.name;
    nodes.push_back(std::move(node));
  }
  return nodes;
}

QString agentArchitecture(const QString& slurmArch) {
  if (slurmArch == QLatin1String("x86_64")) return QStringLiteral("amd64");
  if (slurmArch == QLatin1String("aarch64")) return QStringLiteral("arm64");
  return slurmArch;
}

std::optional<QString> slurmOptionsError(const SlurmOptions& options) {
  if (options.nodes && !options.nodeList.isEmpty()) return QStringLiteral("--nodes and --nodelist exclude each other");
  if (options.nodes && *options.nodes < 1) return QStringLiteral("--nodes needs a whole number of at least 1");
  if (options.loginHost && (options.loginHost->isEmpty() || options.loginHost->startsWith(QLatin1Char('-'))))
    return QStringLiteral("--slurm-login needs a host name");
  for (const QString& value : {options.partition, options.nodeList, options.timeLimit, options.account}) {
    if (value.contains(QLatin1Char('\n')) || value.startsWith(QLatin1Char('-')))
      return QStringLiteral("\"%1\" is not a Slurm value").arg(value);
  }
  return std::nullopt;
}

}  // namespace orvane
