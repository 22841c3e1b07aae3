#pragma once

#include "cluster/slurm_commands.h"
#include "common/clock.h"
#include "common/json.h"

#include <QByteArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <functional>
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
  // A job still held is cancelled without waiting (releaseDetached()).
  ~SlurmLauncher();

  // {"success", "job_id", "node_list", "nodes": [{"name", "address", "state"}], "error"?}
  QCoro::Task<Json> allocate();
  // Broadcasts the agent and `token`, starts one agent per node in the background:
  // {"success", "job_id", "step", "nodes": [{"name", "address", "a2a_url"}], "error"?}. While
  // the step it started runs, a second call returns the same without starting anything.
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

  // A job granted or being requested that release() has not given back.
  bool holdsAllocation() const { return !m_released && (!m_jobId.isEmpty() || m_allocating); }
  // The argv that gives back what is held right now: scancel of the job, or of the request by
  // its name while salloc waits; through the login host when there is one. Empty when nothing is held.
  QStringList releaseNowCommand() const;
  // Called with releaseNowCommand() each time it changes: a process about to end at once
  // (a second Ctrl-C) keeps a copy to run.
  void setReleaseNowListener(std::function<void(const QStringList&)> listener);
  // For a process or window that goes away now: starts releaseNowCommand() detached, without
  // waiting. The agents end with the job; their files in the nodes' /tmp are left.
  void releaseDetached();

 private:
  // The agents' step startAgents() began is still running.
  bool agentsRunning() const { return m_agentStep && m_agentStep->state() != QProcess::NotRunning; }
  // `result` of a start whose step runs: the step and every node's agent URL.
  Json startedResult(Json result) const;
  QCoro::Task<ProcessOutcome> run(QStringList command, Millis limit = kCommandLimit);
  void holdingChanged();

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
  std::function<void(const QStringList&)> m_releaseNowListener;
};

}  // namespace orvane
