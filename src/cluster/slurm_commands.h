#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace orvane {

// What to ask Slurm for. Empty fields are left to the cluster's defaults.
struct SlurmOptions {
  QString partition;
  std::optional<int> nodes;       // -N; exclusive with nodeList
  QString nodeList;               // --nodelist, Slurm's host list syntax
  QString timeLimit;              // --time, Slurm's syntax ("30", "1:00:00", "1-0")
  QString account;
  std::optional<QString> loginHost;  // run every Slurm command through `ssh HOST`
  // false: the nodes come from elsewhere (SSH); Slurm only drains and resumes them.
  bool allocate = true;
  bool drainFailed = false;
  bool resumePassed = false;
};

// The files an allocation's agents use on every node, named after the job.
struct SlurmAgentFiles {
  QString binary;
  QString token;
};
SlurmAgentFiles slurmAgentFiles(const QString& jobId, const QString& nonce);

// One command as argv: program first. Never a shell string.
// An exclusive allocation named `jobName` (a stop before the grant cancels it by that name).
QStringList sallocCommand(const SlurmOptions& options, const QString& jobName);
QStringList cancelByNameCommand(const QString& jobName);
QStringList hostnamesCommand(const QString& nodeList);
QStringList showNodesCommand(const QString& nodeList);
QStringList showJobCommand(const QString& jobId);
QStringList sbcastCommand(const QString& jobId, const QString& localFile, const QString& nodePath);
// One agent per node in the background of the allocation: its first step.
// Without --nodes srun takes one node of the allocation: the count is always given.
QStringList agentStepCommand(const QString& jobId, int nodeCount, const SlurmAgentFiles& files, int agentPort);
// Removes the broadcast files and what the agents may have left running (their containers).
QStringList cleanupStepCommand(const QString& jobId, int nodeCount, const SlurmAgentFiles& files);
QStringList signalStepCommand(const QString& jobId, const QString& signal);
QStringList cancelCommand(const QString& jobIdOrStep);
QStringList drainCommand(const QString& node, const QString& reason);
QStringList resumeCommand(const QString& node);

// The same command run on HOST through ssh: every word shell-quoted, the host never an option.
QStringList throughSsh(const QString& host, const QStringList& command);

// "orvane: <check> failed (<session>)"
QString drainReason(const QString& checkId, const QString& sessionId);
bool isOrvaneReason(const QString& reason);

// The job id salloc granted, from its standard error ("salloc: Granted job allocation 42").
std::optional<QString> grantedJobId(const QString& sallocStderr);
// `scontrol show job -o`: the value of NodeList, nothing while it is "(null)" or absent.
std::optional<QString> jobNodeList(const QString& showJobOutput);
// `scontrol show hostnames`: one name a line.
QStringList parseHostnames(const QString& output);

struct SlurmNode {
  QString name;
  QString address;
  QString arch;
  QString state;   // as printed: "IDLE", "IDLE+DRAIN", "ALLOCATED", "MIXED+DRAIN", ...
  QString reason;  // the drain reason with Slurm's "[user@time]" suffix taken off
  bool drained() const;  // DRAIN, DRAINED or DRAINING
};
// `scontrol -o show node`: one node a line; values may hold spaces (Reason, OS).
std::vector<SlurmNode> parseShowNodes(const QString& output);

// "x86_64" -> "amd64", "aarch64" -> "arm64"; anything else as is.
QString agentArchitecture(const QString& slurmArch);

// A usage error for options that cannot work, or nothing.
std::optional<QString> slurmOptionsError(const SlurmOptions& options);

}  // namespace orvane
