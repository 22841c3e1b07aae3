#pragma once

#include "support/run_events.h"

#include <sys/resource.h>

namespace orvane::bench {

// The page benchmarks' run: every check on every node, every eighth node failing one check,
// GPU metrics every 64 results.
inline test::PlanRun largeRun(int nodes) {
  test::PlanRun run;
  run.nodes = nodes;
  run.gpuMetricsEvery = 64;
  QList<int> everyEighth;
  for (int n = 1; n <= nodes; n += 8) everyEighth << n;
  run.failures.insert(QStringLiteral("stress.ecc_delta"), everyEighth);
  run.failures.insert(QStringLiteral("health.1.7"), {3, nodes / 2, nodes});
  run.passedOutput = QStringLiteral("check ok\n[WARNING] clocks below boost\n");
  return run;
}

// CPU time of this process (user + system) in milliseconds: the machine may be shared.
inline double cpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

}  // namespace orvane::bench
