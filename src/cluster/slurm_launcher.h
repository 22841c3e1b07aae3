#pragma once

#include "cluster/slurm_commands.h"
#include "common/clock.h"
#include "common/json.h"

#include <QByteArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <memory>

namespace orvane {

struct ProcessOutcome;

// Runs Slurm's commands here or, with a login host, through `ssh HOST` — one code path, argv
// only. SLURM_CONF of this environment reaches the local commands.
class SlurmCommandRunner {
 public:
  explicit SlurmCommandRunner(std::optional<QString> loginHost);
  ~SlurmCommandRunner();

  // The argv actually started for `command`.
  QStringList argv(const QStringList& command) const;
  QCoro::Task<ProcessOutcome> run(QStringList command, Millis timeout);
  // A private copy of `bytes` where the Slurm commands run (mode 0600 in a 0700 directory);
  // its path there.
  QCoro::Task<QString> stage(QString name, QByteArray bytes);
  // Removes what stage() made.
  QCoro::Task<> removeStaged();

 private:
  QCoro::Task<ProcessOutcome> runWithInput(QStringList command, QByteArray input, Millis timeout);

  std::optional<QString> m_loginHost;
  std::unique_ptr<QTemporaryDir> m_localDir;
  QString m_remoteDir;
};

// One allocation of the campaign: salloc, the agents as one background step, the release,
// and the drain and resume of nodes afterwards. Result maps as documented in docs/slurm.md.
class SlurmLauncher {
 public:
  static constexpr Millis kCommandLimit{60000};
  static constexpr Millis kAllocationLimit{24 * 3600 * 1000};
  static constexpr Millis kStepEndLimit{20000};

  SlurmLauncher(SlurmOptions options, QString sessionId);
  ~SlurmLauncher();

  // {"success", "job_id", "node_list", "nodes": [{"name", "address", "state"}], "error"?}
  QCoro::Task<Json> allocate();
  // Broadcasts the agent and `token`, starts one agent per node in the background:
  // {"success", "job_id", "step", "nodes": [{"name", "address", "a2a_url"}], "error"?}
  QCoro::Task<Json> startAgents(QByteArray token, int agentPort);
  // Ends the agents' step, removes their files, cancels the allocation; safe to call at any
  // point and more than once: {"success", "job_id", "agents_step_ended", "cleaned", "released", "error"?}
  QCoro::Task<Json> release();
  // {"success", "drained": [{"node", "reason"}], "resumed": [..], "left_alone": [{"node", "state", "reason"}],
  //  "errors": [..]}
  QCoro::Task<Json> drainAndResume(std::vector<std::pair<QString, QString>> drain, QStringList resume);
  // Without an allocation: the Slurm nodes whose NodeAddr or NodeName is one of `hosts`.
  QCoro::Task<Json> findNodes(QStringList hosts);

  const std::vector<SlurmNode>& nodes() const { return m_nodes; }
  QStringList addresses() const;
  const QString& jobId() const { return m_jobId; }
  // The agents' step had ended before release() asked it to (time limit, scancel, node failure).
  bool agentStepEndedEarly() const { return m_agentStepEndedEarly; }
  const SlurmOptions& options() const { return m_options; }

 private:
  QCoro::Task<ProcessOutcome> run(QStringList command, Millis limit = kCommandLimit);

  SlurmOptions m_options;
  QString m_jobName;
  SlurmCommandRunner m_runner;
  QString m_jobId;
  // Part of the agent's and token's file names on the nodes: not guessable ahead of the job.
  QString m_fileNonce = QString::number(QRandomGenerator::system()->generate64(), 16);
  QString m_nodeList;
  std::vector<SlurmNode> m_nodes;
  std::unique_ptr<QProcess> m_agentStep;
  QByteArray m_agentStepOutput;
  bool m_allocating = false;
  bool m_released = false;
  bool m_agentStepEndedEarly = false;
};

}  // namespace orvane
