#include "cluster/slurm_launcher.h"

#include "cluster/agent_binaries.h"
#include "cluster/agent_deployment.h"
#include "common/errors.h"
#include "common/log.h"
#include "remote/process_run.h"

#include <QFile>

namespace orvane {

namespace {

QString failureText(const ProcessOutcome& outcome) {
  const QString text = outcome.stdErr.isEmpty() ? outcome.stdOut : outcome.stdErr;
  return QStringLiteral("exit %1: %2").arg(outcome.exitCode).arg(text.right(2000));
}

Json failed(Json result, const QString& error) {
  result["success"] = false;
  result["error"] = toStd(error);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------- runner

SlurmCommandRunner::SlurmCommandRunner(std::optional<QString> loginHost) : m_loginHost(std::move(loginHost)) {}
SlurmCommandRunner::~SlurmCommandRunner() = default;

QStringList SlurmCommandRunner::argv(const QStringList& command) const {
  return m_loginHost ? throughSsh(*m_loginHost, command) : command;
}

QCoro::Task<ProcessOutcome> SlurmCommandRunner::run(QStringList command, Millis timeout) {
  QStringList args = argv(command);
  const QString program = args.takeFirst();
  co_return co_await runProcess(program, args, std::nullopt, timeout);
}

QCoro::Task<ProcessOutcome> SlurmCommandRunner::runWithInput(QStringList command, QByteArray input, Millis timeout) {
  QStringList args = argv(command);
  const QString program = args.takeFirst();
  QProcess process;
  co_await startProcess(process, program, args, std::nullopt);
  process.write(input);
  process.closeWriteChannel();
  if (!co_await waitForExit(process, timeout)) {
    killProcess(process);
    throw TimeoutError(timeout);
  }
  co_return ProcessOutcome{exitCodeOf(process), QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
                           QString::fromUtf8(process.readAllStandardError()).trimmed()};
}

QCoro::Task<QString> SlurmCommandRunner::stage(QString name, QByteArray bytes) {
  if (!m_loginHost) {
    if (!m_localDir) {
      m_localDir = std::make_unique<QTemporaryDir>();  // mode 0700
      if (!m_localDir->isValid()) throw ProcessError(QStringLiteral("cannot create a private directory: ") +
                                                     m_localDir->errorString());
    }
    const QString path = m_localDir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || file.write(bytes) != bytes.size() ||
        !file.flush())
      throw ProcessError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    co_return path;
  }
  if (m_remoteDir.isEmpty()) {
    const ProcessOutcome made = co_await run({QStringLiteral("mktemp"), QStringLiteral("-d")}, SlurmLauncher::kCommandLimit);
    if (made.exitCode != 0 || !made.stdOut.startsWith(QLatin1Char('/')))
      throw ProcessError(QStringLiteral("mktemp -d on %1 failed: %2").arg(*m_loginHost, failureText(made)));
    m_remoteDir = made.stdOut;
  }
  const QString path = m_remoteDir + QLatin1Char('/') + name;
  // The bytes (the token among them) travel on standard input, never in argv.
  const ProcessOutcome written =
      co_await runWithInput({QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("umask 077 && cat > \"$0\""), path},
                            std::move(bytes), SlurmLauncher::kCommandLimit);
  if (written.exitCode != 0)
    throw ProcessError(QStringLiteral("writing %1 on %2 failed: %3").arg(path, *m_loginHost, failureText(written)));
  co_return path;
}

QCoro::Task<> SlurmCommandRunner::removeStaged() {
  m_localDir.reset();
  if (m_remoteDir.isEmpty()) co_return;
  const QString dir = std::exchange(m_remoteDir, QString());
  try {
    co_await run({QStringLiteral("rm"), QStringLiteral("-rf"), QStringLiteral("--"), dir}, SlurmLauncher::kCommandLimit);
  } catch (const std::exception& e) {
    logLine("slurm", QStringLiteral("removing %1 on %2 failed: %3").arg(dir, *m_loginHost, errorText(e)));
  }
}

// ---------------------------------------------------------------------------- launcher

SlurmLauncher::SlurmLauncher(SlurmOptions options, QString sessionId)
    : m_options(std::move(options)),
      m_jobName(QStringLiteral("orvane-") + sessionId),
      m_runner(m_options.loginHost) {}

SlurmLauncher::~SlurmLauncher() {
  if (m_agentStep) killProcess(*m_agentStep);
  releaseDetached();
}

QStringList SlurmLauncher::releaseNowCommand() const {
  if (!holdsAllocation()) return {};
  return m_runner.argv(m_jobId.isEmpty() ? cancelByNameCommand(m_jobName) : cancelCommand(m_jobId));
}

void SlurmLauncher::setReleaseNowListener(std::function<void(const QStringList&)> listener) {
  m_releaseNowListener = std::move(listener);
  holdingChanged();
}

void SlurmLauncher::holdingChanged() {
  if (m_releaseNowListener) m_releaseNowListener(releaseNowCommand());
}

void SlurmLauncher::releaseDetached() {
  QStringList args = releaseNowCommand();
  if (args.isEmpty()) return;
  logLine("slurm", args.join(QLatin1Char(' ')) + QStringLiteral(" (detached)"));
  const QString program = args.takeFirst();
  if (!QProcess::startDetached(program, args))
    logLine("slurm", QStringLiteral("could not start %1: job %2 stays until its time limit")
                         .arg(program, m_jobId.isEmpty() ? m_jobName : m_jobId));
  m_released = true;
  holdingChanged();
}

QStringList SlurmLauncher::addresses() const {
  QStringList list;
  for (const SlurmNode& node : m_nodes) list << node.address;
  return list;
}

QCoro::Task<ProcessOutcome> SlurmLauncher::run(QStringList command, Millis limit) {
  logLine("slurm", m_runner.argv(command).join(QLatin1Char(' ')));
  co_return co_await m_runner.run(std::move(command), limit);
}

QCoro::Task<Json> SlurmLauncher::allocate() {
  Json result{{"success", false}, {"job_id", nullptr}, {"node_list", nullptr}, {"nodes", Json::array()}};
  try {
    m_allocating = true;
    holdingChanged();
    const ProcessOutcome granted = co_await run(sallocCommand(m_options, m_jobName), kAllocationLimit);
    m_allocating = false;
    const auto jobId = grantedJobId(granted.stdErr);
    if (granted.exitCode != 0 || !jobId) {
      holdingChanged();
      co_return failed(result, QStringLiteral("salloc: ") + failureText(granted));
    }
    m_jobId = *jobId;
    holdingChanged();
    result["job_id"] = toStd(m_jobId);
    const ProcessOutcome job = co_await run(showJobCommand(m_jobId));
    const auto nodeList = jobNodeList(job.stdOut);
    if (job.exitCode != 0 || !nodeList)
      co_return failed(result, QStringLiteral("the node list of job %1: %2").arg(m_jobId, failureText(job)));
    m_nodeList = *nodeList;
    result["node_list"] = toStd(m_nodeList);
    const ProcessOutcome names = co_await run(hostnamesCommand(m_nodeList));
    const QStringList hostnames = parseHostnames(names.stdOut);
    if (names.exitCode != 0 || hostnames.isEmpty())
      co_return failed(result, QStringLiteral("scontrol show hostnames: ") + failureText(names));
    const ProcessOutcome shown = co_await run(showNodesCommand(m_nodeList));
    const std::vector<SlurmNode> details = parseShowNodes(shown.stdOut);
    // In the allocation's order, whatever order scontrol lists the nodes in.
    for (const QString& name : hostnames) {
      const auto it = std::find_if(details.begin(), details.end(), [&](const SlurmNode& n) { return n.name == name; });
      if (it == details.end())
        co_return failed(result, QStringLiteral("scontrol show node did not list %1: %2").arg(name, failureText(shown)));
      m_nodes.push_back(*it);
      result["nodes"].push_back(Json{{"name", toStd(it->name)}, {"address", toStd(it->address)}, {"state", toStd(it->state)}});
    }
    result["success"] = true;
  } catch (const std::exception& e) {
    m_allocating = false;
    holdingChanged();
    result = failed(result, errorText(e));
  }
  co_return result;
}

Json SlurmLauncher::startedResult(Json result) const {
  result["step"] = toStd(m_jobId + QStringLiteral(".0"));
  for (const SlurmNode& node : m_nodes)
    result["nodes"].push_back(
        Json{{"name", toStd(node.name)}, {"address", toStd(node.address)}, {"a2a_url", toStd(directAgentUrl(node.address))}});
  result["success"] = true;
  return result;
}

QCoro::Task<Json> SlurmLauncher::startAgents(QByteArray token, int agentPort) {
  Json result{{"success", false}, {"job_id", toStd(m_jobId)}, {"step", nullptr}, {"nodes", Json::array()}};
  if (m_jobId.isEmpty() || m_nodes.empty()) co_return failed(result, QStringLiteral("no allocation"));
  // A second start on the same job: its files are on the nodes already and sbcast would refuse them.
  if (agentsRunning()) co_return startedResult(std::move(result));
  const SlurmAgentFiles files = slurmAgentFiles(m_jobId, m_fileNonce);
  try {
    const QString binary = co_await m_runner.stage(QStringLiteral("helvo-agent"),
                                                   loadAgentBinary(agentArchitecture(m_nodes.front().arch)));
    QFile::setPermissions(binary, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (m_options.loginHost)
      co_await m_runner.run({QStringLiteral("chmod"), QStringLiteral("700"), binary}, kCommandLimit);
    const QString tokenFile = co_await m_runner.stage(QStringLiteral("token"), token + '\n');
    for (const auto& [local, remote] : {std::pair{binary, files.binary}, std::pair{tokenFile, files.token}}) {
      const ProcessOutcome sent = co_await run(sbcastCommand(m_jobId, local, remote));
      if (sent.exitCode != 0) {
        // The staged copies hold the token: they never outlive a failed copy either.
        co_await m_runner.removeStaged();
        co_return failed(result, QStringLiteral("sbcast %1: %2").arg(remote, failureText(sent)));
      }
    }
    // Only the nodes hold the files now.
    co_await m_runner.removeStaged();

    QStringList args = m_runner.argv(agentStepCommand(m_jobId, int(m_nodes.size()), files, agentPort));
    logLine("slurm", args.join(QLatin1Char(' ')));
    m_agentStep = std::make_unique<QProcess>();
    m_agentStep->setProcessChannelMode(QProcess::MergedChannels);
    // Keeps the end of what the step prints, for the error when it ends early.
    QObject::connect(m_agentStep.get(), &QProcess::readyRead, m_agentStep.get(), [this] {
      m_agentStepOutput = (m_agentStepOutput + m_agentStep->readAll()).right(4000);
    });
    const QString program = args.takeFirst();
    co_await startProcess(*m_agentStep, program, args, std::nullopt);
    // srun fails at once for a step it cannot start; after that the agents' discovery waits for them.
    if (co_await waitForExit(*m_agentStep, Millis(2000))) {
      m_agentStepOutput += m_agentStep->readAll();
      co_return failed(result, QStringLiteral("the agents' step ended at once (exit %1): %2")
                                   .arg(exitCodeOf(*m_agentStep))
                                   .arg(QString::fromUtf8(m_agentStepOutput).trimmed()));
    }
    result = startedResult(std::move(result));
  } catch (const std::exception& e) {
    result = failed(result, errorText(e));
  }
  co_await m_runner.removeStaged();
  co_return result;
}

QCoro::Task<Json> SlurmLauncher::release() {
  Json result{{"success", true}, {"job_id", m_jobId.isEmpty() ? Json() : Json(toStd(m_jobId))},
              {"agents_step_ended", false}, {"cleaned", false}, {"released", false}};
  QStringList errors;
  const auto attempt = [&](QStringList command) -> QCoro::Task<bool> {
    try {
      const ProcessOutcome outcome = co_await run(std::move(command));
      if (outcome.exitCode == 0) co_return true;
      errors << failureText(outcome);
    } catch (const std::exception& e) {
      errors << errorText(e);
    }
    co_return false;
  };
  if (m_jobId.isEmpty()) {
    // A stop while salloc waited: the request may still be granted; it goes by its name.
    if (m_allocating) result["released"] = co_await attempt(cancelByNameCommand(m_jobName));
    if (!errors.isEmpty()) result = failed(result, errors.join(QStringLiteral("; ")));
    co_return result;
  }
  if (m_released) {
    result["agents_step_ended"] = result["cleaned"] = result["released"] = true;
    co_return result;
  }
  if (m_agentStep) {
    // The agents end on SIGTERM (their containers with them); the step is killed after a while.
    const QString step = m_jobId + QStringLiteral(".0");
    if (m_agentStep->state() != QProcess::NotRunning) {
      // Only a step that then does not end is an error; scancel may race its end.
      const QStringList before = errors;
      co_await attempt(signalStepCommand(step, QStringLiteral("TERM")));
      if (co_await waitForExit(*m_agentStep, kStepEndLimit)) errors = before;
    } else {
      m_agentStepEndedEarly = true;
    }
    bool ended = co_await waitForExit(*m_agentStep, Millis(0));
    if (!ended) {
      co_await attempt(cancelCommand(step));
      ended = co_await waitForExit(*m_agentStep, kStepEndLimit);
      if (!ended) killProcess(*m_agentStep);
    }
    result["agents_step_ended"] = ended;
    m_agentStep.reset();
  } else {
    result["agents_step_ended"] = true;
  }
  result["cleaned"] = co_await attempt(cleanupStepCommand(m_jobId, int(m_nodes.size()), slurmAgentFiles(m_jobId, m_fileNonce)));
  result["released"] = co_await attempt(cancelCommand(m_jobId));
  m_released = result["released"] == true;
  holdingChanged();
  if (!errors.isEmpty() || !m_released) result = failed(result, errors.join(QStringLiteral("; ")));
  co_return result;
}

QCoro::Task<Json> SlurmLauncher::findNodes(QStringList hosts) {
  Json result{{"success", true}, {"nodes", Json::array()}};
  try {
    const ProcessOutcome shown = co_await run(
        {QStringLiteral("scontrol"), QStringLiteral("-o"), QStringLiteral("show"), QStringLiteral("node")});
    if (shown.exitCode != 0) co_return failed(result, QStringLiteral("scontrol show node: ") + failureText(shown));
    m_nodes.clear();
    for (const SlurmNode& node : parseShowNodes(shown.stdOut)) {
      if (!hosts.contains(node.address) && !hosts.contains(node.name)) continue;
      m_nodes.push_back(node);
      result["nodes"].push_back(Json{{"name", toStd(node.name)}, {"address", toStd(node.address)}});
    }
  } catch (const std::exception& e) {
    result = failed(result, errorText(e));
  }
  co_return result;
}

QCoro::Task<Json> SlurmLauncher::drainAndResume(std::vector<std::pair<QString, QString>> drain, QStringList resume) {
  Json result{{"success", true}, {"drained", Json::array()}, {"resumed", Json::array()}, {"left_alone", Json::array()},
              {"errors", Json::array()}};
  const auto error = [&](const QString& text) {
    result["success"] = false;
    result["errors"].push_back(toStd(text));
  };
  try {
    for (const auto& [node, reason] : drain) {
      const ProcessOutcome done = co_await run(drainCommand(node, reason));
      if (done.exitCode == 0)
        result["drained"].push_back(Json{{"node", toStd(node)}, {"reason", toStd(reason)}});
      else
        error(QStringLiteral("drain %1: %2").arg(node, failureText(done)));
    }
    if (!resume.isEmpty()) {
      // Only our own drains are undone; a node an admin drained stays drained.
      const ProcessOutcome shown = co_await run(showNodesCommand(resume.join(QLatin1Char(','))));
      if (shown.exitCode != 0) error(QStringLiteral("scontrol show node: ") + failureText(shown));
      for (const SlurmNode& node : parseShowNodes(shown.stdOut)) {
        if (!resume.contains(node.name) || !node.drained()) continue;
        if (!isOrvaneReason(node.reason)) {
          result["left_alone"].push_back(
              Json{{"node", toStd(node.name)}, {"state", toStd(node.state)}, {"reason", toStd(node.reason)}});
          continue;
        }
        const ProcessOutcome done = co_await run(resumeCommand(node.name));
        if (done.exitCode == 0)
          result["resumed"].push_back(toStd(node.name));
        else
          error(QStringLiteral("resume %1: %2").arg(node.name, failureText(done)));
      }
    }
  } catch (const std::exception& e) {
    error(errorText(e));
  }
  co_return result;
}

}  // namespace orvane
