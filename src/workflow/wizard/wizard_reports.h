#pragma once

#include "common/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// The lines and event-log lines that the wizard makes of a node-wide result map.
struct NodeReport {
  QStringList lines;   // one per node, shown in the step
  QStringList events;  // for the event log, in order
  std::optional<QString> firstFailure;
};

// A result map's "success"; absent or not a boolean counts as false.
bool resultSucceeded(const Json& result);

// SSH reachability of each node of a testNodes result (no lines).
NodeReport reportReachability(const Json& result);
// Agent verification of each node of a deployAgents result.
NodeReport reportDeployment(const Json& result);
// Agent start of each node of a startAgents result.
NodeReport reportStart(const Json& result);
// The same as the dashboard logs it: one event per node with its failure or tunnel
// fallback in brackets, and no lines.
NodeReport reportStartOnDashboard(const Json& result);

}  // namespace orvane
