#pragma once

#include "engine/validation_event.h"

#include <QMap>
#include <QString>

#include <vector>

namespace orvane::test {

// The events a coordinator yields for one round of the whole plan, built with the
// engine's own event builders.
struct PlanRun {
  int nodes = 4;
  // Check id → node numbers (from 1) on which it fails.
  QMap<QString, QList<int>> failures;
  // Multi-node check id → the node number whose own fault breaks the job: its rank fails,
  // every other rank reports the abort, and the step's bisection isolates that node.
  QMap<QString, int> multiNodeFaults;
  // A "gpu_metrics" event after every this many check results; none when 0.
  int gpuMetricsEvery = 0;
  // The agents' output of every passing check.
  QString passedOutput = QStringLiteral("ok");
};

QString nodeId(int number);  // "gpu-node-01" for 1
std::vector<ValidationEvent> planRunEvents(const PlanRun& run);
// The same run without its completion event.
std::vector<ValidationEvent> withoutCompletion(std::vector<ValidationEvent> events);

}  // namespace orvane::test
