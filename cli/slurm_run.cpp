#include "slurm_run.h"

#include "stop_signals.h"

namespace orvane::cli {

void addSlurmOptions(QCommandLineParser& parser) {
  parser.addOption({QStringLiteral("slurm"),
                    QStringLiteral("Instead of --hosts: take an exclusive Slurm allocation and start the agents "
                                   "through srun (docs/slurm.md).")});
  parser.addOption({QStringLiteral("partition"), QStringLiteral("With --slurm: the partition."), QStringLiteral("P")});
  parser.addOption({QStringLiteral("nodes"), QStringLiteral("With --slurm: how many nodes."), QStringLiteral("N")});
  parser.addOption({QStringLiteral("nodelist"), QStringLiteral("With --slurm: exactly these nodes (Slurm host list)."),
                    QStringLiteral("LIST")});
  parser.addOption({QStringLiteral("time"), QStringLiteral("With --slurm: the allocation's time limit (Slurm syntax)."),
                    QStringLiteral("LIMIT")});
  parser.addOption({QStringLiteral("account"), QStringLiteral("With --slurm: the account to charge."),
                    QStringLiteral("A")});
  parser.addOption({QStringLiteral("slurm-login"),
                    QStringLiteral("With --slurm: run the Slurm commands on this login node through ssh."),
                    QStringLiteral("HOST")});
  parser.addOption({QStringLiteral("drain-failed"),
                    QStringLiteral("With --slurm: after the run, drain the nodes that failed, with an \"orvane:\" reason.")});
  parser.addOption({QStringLiteral("resume-passed"),
                    QStringLiteral("With --slurm: after the run, resume passing nodes drained with an \"orvane:\" "
                                   "reason.")});
}

std::variant<std::optional<SlurmOptions>, QString> readSlurmOptions(const QCommandLineParser& parser) {
  SlurmOptions options;
  if (!parser.isSet(QStringLiteral("slurm"))) {
    for (const char* name : {"partition", "nodes", "nodelist", "time", "account"}) {
      if (parser.isSet(QString::fromLatin1(name))) return QStringLiteral("--%1 needs --slurm").arg(QLatin1String(name));
    }
    // Nodes of the hosts file that are Slurm nodes too may still be drained or resumed.
    if (!parser.isSet(QStringLiteral("drain-failed")) && !parser.isSet(QStringLiteral("resume-passed"))) {
      if (parser.isSet(QStringLiteral("slurm-login"))) return QStringLiteral("--slurm-login needs --slurm");
      return std::optional<SlurmOptions>();
    }
    options.allocate = false;
  } else if (parser.isSet(QStringLiteral("hosts"))) {
    return QStringLiteral("--slurm takes its nodes from the allocation; leave out --hosts");
  }
  options.partition = parser.value(QStringLiteral("partition"));
  if (parser.isSet(QStringLiteral("nodes"))) {
    bool ok = false;
    options.nodes = parser.value(QStringLiteral("nodes")).toInt(&ok);
    if (!ok) return QStringLiteral("--nodes needs a whole number of at least 1");
  }
  options.nodeList = parser.value(QStringLiteral("nodelist"));
  options.timeLimit = parser.value(QStringLiteral("time"));
  options.account = parser.value(QStringLiteral("account"));
  if (parser.isSet(QStringLiteral("slurm-login"))) options.loginHost = parser.value(QStringLiteral("slurm-login"));
  options.drainFailed = parser.isSet(QStringLiteral("drain-failed"));
  options.resumePassed = parser.isSet(QStringLiteral("resume-passed"));
  if (const auto error = slurmOptionsError(options)) return *error;
  return std::optional<SlurmOptions>(std::move(options));
}

SlurmRun::SlurmRun(SlurmOptions options, QString sessionId)
    : m_launcher(std::move(options), sessionId), m_sessionId(std::move(sessionId)) {
  m_launcher.setReleaseNowListener([](const QStringList& argv) { setAtOnceCommand(argv); });
}

SlurmRun::~SlurmRun() {
  m_launcher.setReleaseNowListener(nullptr);
  setAtOnceCommand({});
}

QString SlurmRun::slurmName(const QString& nodeId) const {
  const QString host = m_verdicts.hostOf(nodeId);
  for (const SlurmNode& node : m_launcher.nodes())
    if (!host.isEmpty() && node.address == host) return node.name;
  return {};
}

std::optional<QString> SlurmRun::drainWithheld() const {
  if (!m_launcher.options().drainFailed) return std::nullopt;
  if (m_launcher.agentStepEndedEarly())
    return QStringLiteral("the agents' step ended before the run did (time limit or cancel): nothing drained");
  if (!m_verdicts.complete()) return QStringLiteral("the validation did not complete: nothing drained");
  return std::nullopt;
}

std::vector<std::pair<QString, QString>> SlurmRun::nodesToDrain() const {
  std::vector<std::pair<QString, QString>> drain;
  if (!m_launcher.options().drainFailed || drainWithheld()) return drain;
  for (const auto& [nodeId, checkId] : m_verdicts.failed()) {
    const QString name = slurmName(nodeId);
    if (!name.isEmpty()) drain.emplace_back(name, drainReason(checkId, m_sessionId));
  }
  return drain;
}

QStringList SlurmRun::nodesToResume() const {
  QStringList resume;
  if (!m_launcher.options().resumePassed) return resume;
  for (const QString& nodeId : m_verdicts.passed()) {
    const QString name = slurmName(nodeId);
    if (!name.isEmpty()) resume << name;
  }
  return resume;
}

}  // namespace orvane::cli
