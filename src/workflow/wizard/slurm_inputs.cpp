#include "workflow/wizard/slurm_inputs.h"

namespace orvane {

std::optional<QString> slurmInputsProblem(const SlurmInputs& inputs) {
  const QString nodes = inputs.nodes.trimmed();
  if (!nodes.isEmpty()) {
    bool ok = false;
    const int count = nodes.toInt(&ok, 10);
    if (!ok || count < 1) return QStringLiteral("Nodes must be a whole number of at least 1, not \"%1\".").arg(nodes);
  }
  const QString partition = inputs.partition.trimmed();
  if (partition.startsWith(u'-') || partition.contains(u' '))
    return QStringLiteral("\"%1\" is not a Slurm partition name.").arg(partition);
  const QString host = inputs.loginHost.trimmed();
  // The host becomes ssh's destination: never something ssh could read as an option.
  if (host.startsWith(u'-') || host.contains(u' '))
    return QStringLiteral("\"%1\" is not a login host name.").arg(host);
  return std::nullopt;
}

SlurmOptions slurmOptionsOf(const SlurmInputs& inputs) {
  SlurmOptions options;
  options.partition = inputs.partition.trimmed();
  if (!inputs.nodes.trimmed().isEmpty()) options.nodes = inputs.nodes.trimmed().toInt();
  if (!inputs.loginHost.trimmed().isEmpty()) options.loginHost = inputs.loginHost.trimmed();
  return options;
}

QString slurmListName(const QString& jobId) { return QStringLiteral("Slurm job ") + jobId; }

NodeReport reportSlurmStart(const Json& result) {
  NodeReport report;
  if (result.contains("nodes") && result["nodes"].is_array()) {
    for (const Json& node : result["nodes"]) {
      const QString line = QStringLiteral("%1: started by srun (%2)")
                               .arg(toQ(node.value("address", std::string())), toQ(node.value("name", std::string())));
      report.lines.append(line);
      report.events.append(QStringLiteral("  Start ") + line);
    }
  }
  if (result.value("success", false) != true)
    report.firstFailure = toQ(result.value("error", std::string("the agents' step did not start")));
  return report;
}

}  // namespace orvane
