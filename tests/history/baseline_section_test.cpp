#include "history/baseline_section.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(BaselineSection, NoBaselineNoFindingsAndFindingsPerNode) {
  BaselineSection none;
  BaselineSection clean;
  clean.baselineId = QStringLiteral("run-1");
  clean.baselineStartedAt = QStringLiteral("2026-12-16 05:20:01 UTC");
  BaselineSection found = clean;
  found.setByHand = true;
  found.thresholdPercent = 2.5;
  found.regressions = {{"gpu-node-02", "nccl", "bus_bw_gbps 100 → 80 (-20.0 %)"}};
  found.statusChanges = {{"gpu-node-03", "stress.gemm", "PASSED → FAILED"}, {"gpu-node-01", "a|b", "FAILED → PASSED"}};
  const std::pair<const BaselineSection*, QStringList> cases[] = {
      {&none, {"## Compared with the Baseline", "No baseline for these nodes yet"}},
      {&clean,
       {"Baseline: run run-1 of 2026-12-16 05:20:01 UTC (the first passed run of these nodes).",
        "No status change and no regression beyond 5 % since the baseline."}},
      // Rows by node; a cell's pipe does not split the table.
      {&found,
       {"(set by hand)", "2 status change(s) and 1 metric regression(s) beyond 2.5 %:",
        "| gpu-node-01 | a/b | FAILED → PASSED |\n| gpu-node-02 | nccl | bus_bw_gbps 100 → 80 (-20.0 %) |\n"
        "| gpu-node-03 | stress.gemm | PASSED → FAILED |"}},
  };
  for (const auto& [section, expected] : cases) {
    const QString markdown = baselineSectionMarkdown(*section);
    for (const QString& part : expected) EXPECT_TRUE(markdown.contains(part)) << markdown.toStdString();
  }
  const QString report = QStringLiteral("# Report\n\nbody");
  const QString once = appendBaselineSection(report, found);
  EXPECT_TRUE(once.startsWith(report + QStringLiteral("\n\n## Compared with the Baseline\n"))) << once.toStdString();
  EXPECT_EQ(appendBaselineSection(once, clean), once);
}

}  // namespace
}  // namespace orvane
