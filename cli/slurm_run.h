#pragma once

#include "cluster/slurm_launcher.h"
#include "cluster/slurm_node_verdicts.h"
#include "remote/agent_scripts.h"

#include <QCommandLineParser>

#include <optional>
#include <variant>

namespace orvane::cli {

// --slurm and its companions of `orvane-cli run`.
void addSlurmOptions(QCommandLineParser& parser);
// The Slurm options when --slurm is set, nothing without it, or the text of a usage error.
std::variant<std::optional<SlurmOptions>, QString> readSlurmOptions(const QCommandLineParser& parser);

// The scheduler's side of one run: the allocation, what the round says about each node, and the
// node actions after it.
class SlurmRun {
 public:
  // While the allocation is held, a second Ctrl-C cancels it before the process ends.
  SlurmRun(SlurmOptions options, QString sessionId);
  ~SlurmRun();
  SlurmRun(const SlurmRun&) = delete;
  SlurmRun& operator=(const SlurmRun&) = delete;

  SlurmLauncher& launcher() { return m_launcher; }
  bool allocates() const { return m_launcher.options().allocate; }
  void onEvent(const ValidationEvent& event) { m_verdicts.onEvent(event); }
  // What --drain-failed and --resume-passed ask for, by Slurm node name. Nothing is drained
  // from a round that did not complete or whose agents the scheduler ended: its failures say
  // nothing about the nodes.
  std::vector<std::pair<QString, QString>> nodesToDrain() const;
  // Why nothing may be drained, when so.
  std::optional<QString> drainWithheld() const;
  QStringList nodesToResume() const;

 private:
  QString slurmName(const QString& nodeId) const;

  SlurmLauncher m_launcher;
  SlurmNodeVerdicts m_verdicts;
  QString m_sessionId;
};

}  // namespace orvane::cli
