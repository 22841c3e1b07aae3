#pragma once

#include "cluster/slurm_commands.h"
#include "common/json.h"
#include "workflow/wizard/wizard_model.h"
#include "workflow/wizard/wizard_reports.h"

#include <QString>

#include <optional>

namespace orvane {

// The Slurm fields of SSH Configuration, as typed. An empty login host runs the Slurm commands
// on this machine.
struct SlurmInputs {
  QString partition;
  QString nodes;
  QString loginHost;
};

// Why the typed values cannot be used, or nothing.
std::optional<QString> slurmInputsProblem(const SlurmInputs& inputs);
// The allocation they ask for (call only when slurmInputsProblem() says nothing).
SlurmOptions slurmOptionsOf(const SlurmInputs& inputs);

// "Slurm job 42" for the IP list row.
QString slurmListName(const QString& jobId);
// The per-node lines and events of the launcher's start result (srun's agents).
NodeReport reportSlurmStart(const Json& result);

}  // namespace orvane
