#include "workflow/report/report_markdown.h"
#include "engine/reverse_plan.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

const QDate kDay(2024, 3, 7);

ReportInputs gauges() {
  ReportInputs inputs;
  inputs.sessionLabel = QStringLiteral("sess-42");
  inputs.fp16Tflops = 989.46;
  inputs.hbmBandwidthGbps = 3350;
  inputs.memoryTotalGb = 80;
  inputs.interconnectBwGbps = 450.25;  // an exact tie rounds up
  inputs.ncclBwGbps = 0.04;
  inputs.tdpWatts = 700;
  return inputs;
}

ResolutionIssue issue(QString error, QStringList nodes) {
  return ResolutionIssue{QStringLiteral("ISS-x"), QStringLiteral("validation"), std::move(error), std::move(nodes), {}};
}

Json result(const char* testId, const char* node, Json metrics = Json::object(), const char* raw = "",
            const char* status = "PASSED") {
  return Json{
      {"test_id", testId}, {"node", node}, {"status", status}, {"metrics", std::move(metrics)}, {"raw_output", raw}};
}

TEST(LocalReport, PassingRunIsCertifiedLineForLine) {
  const QString expected = QStringLiteral(
      "# GPU Cluster Performance & Validation Report\n"
      "\n"
      "**Session:** sess-42\n"
      "**Report Generated:** 2024-03-07\n"
      "\n"
      "---\n"
      "\n"
      "## Executive Summary\n"
      "\n"
      "Overall validation status: **PASSED**.\n"
      "\n"
      "| Metric | Value | Unit | Status |\n"
      "|--------|-------|------|--------|\n"
      "| FP16 Compute | 989.5 | TFLOPS | PASSED |\n"
      "| HBM Bandwidth | 3350.0 | GB/s | PASSED |\n"
      "| GPU Memory | 80.0 | GB | PASSED |\n"
      "| Interconnect BW | 450.3 | GB/s | PASSED |\n"
      "| NCCL BW | 0.0 | GB/s | PASSED |\n"
      "| TDP | 700.0 | W | PASSED |\n"
      "\n"
      "## 4. Performance Metrics\n"
      "\n"
      "### 4.1 Compute\n"
      "\n"
      "- **FP16 TFLOPS:** 989.5 TFLOPS\n"
      "- **TDP:** 700.0 W\n"
      "\n"
      "### 4.2 Memory\n"
      "\n"
      "- **GPU Memory:** 80.0 GB\n"
      "- **HBM Bandwidth:** 3350.0 GB/s\n"
      "\n"
      "### 4.3 Network\n"
      "\n"
      "- **Interconnect BW:** 450.3 GB/s\n"
      "- **NCCL BW:** 0.0 GB/s\n"
      "\n"
      "## 6. Summary & Certification\n"
      "\n"
      "### 6.2 Certification Statement\n"
      "\n"
      "This cluster is **CERTIFIED** for production GPU workloads as of 2024-03-07.\n"
      "\n"
      "---\n"
      "*Report generated locally.*\n");
  EXPECT_EQ(buildLocalReportMarkdown(gauges(), kDay), expected);
}

TEST(LocalReport, IssuesFailEveryStatusAndAreListedInOrder) {
  ReportInputs inputs = gauges();
  inputs.issues = {issue(QStringLiteral("stress.gemm failed on gpu-node-02"), {QStringLiteral("gpu-node-02")}),
                   issue(QStringLiteral("NCCL | timeout"), {QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")})};
  const QString text = buildLocalReportMarkdown(inputs, kDay);
  EXPECT_FALSE(text.contains(QStringLiteral("PASSED")));
  EXPECT_EQ(text.count(QStringLiteral(" | FAILED |")), 6);
  EXPECT_TRUE(text.contains(QStringLiteral("Overall validation status: **FAILED**.\n")));
  // Cell texts go in as they are, even with a "|" inside.
  EXPECT_TRUE(
      text.contains(QStringLiteral("\n\n## 5. Issues & Recommendations\n\n### 5.1 Issues Found\n\n"
                                   "| Issue | Affected IPs | Severity |\n"
                                   "|-------|---------------|----------|\n"
                                   "| stress.gemm failed on gpu-node-02 | gpu-node-02 | High |\n"
                                   "| NCCL | timeout | 10.0.0.1, 10.0.0.2 | High |\n"
                                   "\n## 6. Summary & Certification\n")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(
      "This cluster is **NOT CERTIFIED**. Please resolve the issues listed above and re-run validation.\n\n---\n")));
  EXPECT_FALSE(text.contains(QStringLiteral("as of")));
}

const ReverseStep& planStep(int index) { return reversePlan()[size_t(index)]; }

TEST(IncompleteRunSection, FollowsHowFarEachStepGotAndListsItLineForLine) {
  const RunProgress progress{10, 100};
  const std::vector<ValidationEvent> events = {
      events::nfsFailure(QStringLiteral("no exportfs")),  // not a plan step
      events::stepStart(planStep(0), 4, progress),
      events::stepResult(planStep(0), true, Json::object(), progress, 4, 4),
      events::stepStart(planStep(1), 4, progress),
      events::stepResult(planStep(1), false, Json::object(), progress, 4, 4),
      // Bisection comes after the failed result and must not reopen the step.
      events::bisectionSplit(QStringLiteral("R2"), 4, 2, 2),
      events::bisectionIsolated(QStringLiteral("R2"), QStringLiteral("gpu-node-03")),
      events::stepStart(planStep(2), 4, progress),
  };
  const IncompleteRun run{stepOutcomesOf(events),
                          RunEnd{RunEndCause::streamError, QStringLiteral("CloudException: stream lost")}};
  EXPECT_EQ(buildIncompleteRunSection(run),
            QStringLiteral("## Run Incomplete\n"
                           "\n"
                           "**INCOMPLETE — not certified**: the validation run ended before it completed.\n"
                           "\n"
                           "**Why the run ended:** the validation stream failed: CloudException: stream lost.\n"
                           "\n"
                           "### Steps run\n"
                           "\n"
                           "- R1 Cluster Health Check: PASSED\n"
                           "- R2 Full Cluster Inference: FAILED\n"
                           "- R3 Full Cluster Training: interrupted\n"
                           "\n"
                           "### Steps not run\n"
                           "\n"
                           "- R4 Single IP Stress\n"
                           "- R5 Network Stress (Burn-in)\n"
                           "\n"));
  EXPECT_EQ(incompleteRunLogLine(run),
            QStringLiteral("INCOMPLETE — not certified: the validation stream failed: CloudException: stream lost. "
                           "Steps run: R1, R2, R3 (interrupted). Not run: R4, R5."));

  // A ledger fed one event at a time agrees, and forgets everything on reset.
  StepLedger ledger;
  for (const ValidationEvent& event : events) ledger.onEvent(event);
  EXPECT_EQ(ledger.steps().value(2).state, StepState::interrupted);
  ledger.reset();
  for (const StepOutcome& step : ledger.steps()) EXPECT_EQ(step.state, StepState::notRun) << step.id.toStdString();
}

TEST(LocalReport, AnIncompleteRunIsNotCertifiedWithOrWithoutIssues) {
  for (const bool withIssue : {false, true}) {
    SCOPED_TRACE(withIssue);
    ReportInputs inputs = gauges();
    if (withIssue) inputs.issues = {issue(QStringLiteral("stress.gemm failed"), {QStringLiteral("gpu-node-02")})};
    inputs.incomplete = IncompleteRun{stepOutcomesOf({}), RunEnd{RunEndCause::stopped, {}}};
    const QString text = buildLocalReportMarkdown(inputs, kDay);
    EXPECT_TRUE(text.contains(QStringLiteral("Overall validation status: **INCOMPLETE — not certified**.\n")));
    EXPECT_EQ(text.count(QStringLiteral(" | INCOMPLETE |")), 6);
    // The section sits between the summary table and the metrics.
    EXPECT_TRUE(text.contains(QStringLiteral("| TDP | 700.0 | W | INCOMPLETE |\n\n") +
                              buildIncompleteRunSection(*inputs.incomplete) +
                              QStringLiteral("## 4. Performance Metrics\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("This cluster is **NOT CERTIFIED**: the validation run did not complete "
                                             "(stopped by the operator). Re-run validation to completion.\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("**CERTIFIED**")));
    EXPECT_FALSE(text.contains(QStringLiteral("PASSED")));
    EXPECT_EQ(text.contains(QStringLiteral("| stress.gemm failed | gpu-node-02 | High |")), withIssue);
  }
}

TEST(ReportInputsOf, CopiesThePageValues) {
  PageData page;
  page.sessionLabel = QStringLiteral("s1");
  page.issues = {issue(QStringLiteral("e"), {QStringLiteral("n")})};
  page.fp16Tflops = 1;
  page.hbmBandwidthGbps = 2;
  page.memoryTotalGb = 3;
  page.memoryUsedGb = 99;
  page.interconnectBwGbps = 4;
  page.ncclBwGbps = 5;
  page.tdpWatts = 6;
  page.checkResults = {result("health.1.1", "gpu-node-01")};
  const ReportInputs inputs = reportInputsOf(page);
  EXPECT_EQ(inputs.sessionLabel, QStringLiteral("s1"));
  ASSERT_EQ(inputs.issues.size(), 1);
  EXPECT_EQ(inputs.issues[0].error, QStringLiteral("e"));
  EXPECT_EQ(std::vector<double>({inputs.fp16Tflops, inputs.hbmBandwidthGbps, inputs.memoryTotalGb,
                                 inputs.interconnectBwGbps, inputs.ncclBwGbps, inputs.tdpWatts}),
            std::vector<double>({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(inputs.checkResults, page.checkResults);
  EXPECT_FALSE(inputs.incomplete);
  page.incompleteRun = IncompleteRun{{}, RunEnd{RunEndCause::deadline, QStringLiteral("t")}};
  ASSERT_TRUE(reportInputsOf(page).incomplete);
  EXPECT_EQ(reportInputsOf(page).incomplete->end.error, QStringLiteral("t"));
}

TEST(AsDouble, NumbersAndDecimalTextsOnly) {
  EXPECT_EQ(asDouble(Json(3)), 3.0);
  EXPECT_EQ(asDouble(Json(2.5)), 2.5);
  EXPECT_EQ(asDouble(Json("12.75")), 12.75);
  EXPECT_EQ(asDouble(Json(" -4e2 ")), -400.0);
  for (const Json& absent :
       {Json("12 GB"), Json(""), Json("nan"), Json(true), Json(nullptr), Json::array({1}), Json::object()})
    EXPECT_EQ(asDouble(absent), std::nullopt) << absent.dump();
}

TEST(ExtractVramUsedMb, MetricsFirstThenRawOutput) {
  const struct {
    Json metrics;
    const char* raw;
    std::optional<double> mb;
  } cases[] = {
      {Json{{"vram_used_mb_avg", 5000}, {"vram_used_mb", 7000}}, "", 5000},
      {Json{{"vram_used_mb", "7000.5"}}, "", 7000.5},
      // Not positive: fall through to the output.
      {Json{{"vram_used_mb_avg", 0}}, "VRAM used: 3 GB", 3072},
      // An average present but zero hides the plain value.
      {Json{{"vram_used_mb_avg", 0}, {"vram_used_mb", 900}}, "", std::nullopt},
      {Json::object(), "GPU0 vram used 12.5 GiB", 12800},
      {Json::object(), "VRAM Used: 900 MiB\nvram used: 1.5 GB\nvram used: 100mb", 1536},
      {Json::object(), "vram used (B): 1073741824", 1024},
      {Json::object(), "VRAM used (b) = 2147483648\nvram used (B): 1048576", 2048},
      {Json::object(), "used VRAM 900 MB", std::nullopt},
      {Json::object(), "vram\nused 900 MB", std::nullopt},
      {Json("not a map"), "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractVramUsedMb(c.metrics, QString::fromUtf8(c.raw)), c.mb) << c.metrics.dump() << " " << c.raw;
  }
}

TEST(AdvisorySection, AppendedAfterTrimmedText) {
  const QList<Json> results = {result("health.1.1", "a", Json::object(), "Linux 5.15.0-94-generic x86_64"),
                               result("health.1.1", "b", Json::object(), "Linux 5.15.0-91-generic x86_64", "FAILED")};
  EXPECT_EQ(appendAdvisorySection(QStringLiteral("# Report\n\nBody text.  \n\n\n"), results),
            QStringLiteral("# Report\n\nBody text.\n\n"
                           "## Advisory Findings (Auto)\n\n"
                           "These are **non-blocking** findings detected from validation telemetry and report "
                           "content. They should be reviewed before production rollout.\n\n"
                           "- Kernel version mismatch detected across nodes (5.15.0-91-generic, 5.15.0-94-generic). "
                           "Standardize kernel versions for production consistency.\n\n"));
}

TEST(AdvisorySection, NeverTwiceAndNothingWithoutFindings) {
  const QList<Json> mismatch = {result("h", "a", Json::object(), "5.15.0-94-generic"),
                                result("h", "b", Json::object(), "5.15.0-91-generic")};
  const QString cloud = QStringLiteral("# Cloud\n\n## Advisory Findings (Auto)\n\n- earlier\n");
  EXPECT_EQ(appendAdvisorySection(cloud, mismatch), cloud);
  const QString once = appendAdvisorySection(QStringLiteral("# R\n"), mismatch);
  EXPECT_EQ(appendAdvisorySection(once, mismatch), once);
  EXPECT_EQ(once.count(QStringLiteral("## Advisory Findings (Auto)")), 1);

  const QString plain = QStringLiteral("# R  \n\n");
  EXPECT_EQ(appendAdvisorySection(plain, {result("h", "a", Json::object(), "5.15.0-94-generic")}), plain);
}

TEST(AdvisoryFindings, KernelReleasesFromReportAndEveryResult) {
  EXPECT_EQ(buildAdvisoryFindings(QStringLiteral("node a runs 6.1.0-18-amd64; node b 6.1.0-18-amd64."), {}),
            QStringList());
  const QStringList findings = buildAdvisoryFindings(
      QStringLiteral("node a runs 6.1.0-18-amd64."),
      {result("any", "b", Json::object(), "kernel 5.15.0-91-generic and 5.15.0-91-generic", "ERROR")});
  EXPECT_EQ(findings, QStringList({"Kernel version mismatch detected across nodes (5.15.0-91-generic, "
                                   "6.1.0-18-amd64). Standardize kernel versions for production consistency."}));
}

TEST(AdvisoryFindings, VramAsymmetryNeedsRatioAndDifference) {
  const auto memory = [](const char* node, double mb, const char* status = "PASSED") {
    return result("stress.memory", node, Json{{"vram_used_mb", mb}}, "", status);
  };
  EXPECT_TRUE(buildAdvisoryFindings({}, {memory("a", 500), memory("b", 2000)}).isEmpty());
  EXPECT_TRUE(buildAdvisoryFindings({}, {memory("a", 3000), memory("b", 8000)}).isEmpty());
  EXPECT_TRUE(buildAdvisoryFindings({}, {memory("a", 1000), memory("b", 8000, "FAILED")}).isEmpty());
  EXPECT_TRUE(buildAdvisoryFindings({}, {memory("a", 1000)}).isEmpty());

  // A node's later result replaces its value but keeps its place; a result without a node
  // counts as "unknown"; raw output stands in for metrics.
  Json anonymous = result("stress.memory", "", Json::object(), "VRAM used: 2.5 GiB");
  anonymous.erase("node");
  const QStringList findings = buildAdvisoryFindings(
      {}, {memory("gpu-node-01", 900), memory("gpu-node-02", 8000.4), memory("gpu-node-01", 1000), anonymous});
  EXPECT_EQ(findings, QStringList({"Large `stress.memory` VRAM usage asymmetry detected (gpu-node-01: 1000 MB, "
                                   "gpu-node-02: 8000 MB, unknown: 2560 MB). Verify identical workload path, "
                                   "allocator state, and background jobs."}));
}

TEST(AdvisoryFindings, WeakTrainingScalingPerModel) {
  const auto training = [](const char* id, Json tokens, const char* status = "PASSED") {
    return result(id, "a", Json{{"tokens_per_second", std::move(tokens)}}, "", status);
  };
  const QString weak = QStringLiteral(
      "Training scaling for `llama2_70b` is weak (single=1000 tok/s, multi=1020 tok/s). Review inter-node "
      "communication overhead and gradient sync settings.");
  EXPECT_EQ(buildAdvisoryFindings(
                {}, {training("training.llama2_70b.single_node", 1000), training("training.llama2_70b.2_node", 1020)}),
            QStringList{weak});
  EXPECT_TRUE(buildAdvisoryFindings(
                  {}, {training("training.llama2_70b.single_node", 1000), training("training.llama2_70b.2_node", 1021)})
                  .isEmpty());
  // Texts count as numbers; a later record replaces an earlier one; models keep the order of
  // their first record; failed results and other shapes of id are ignored.
  const QStringList findings = buildAdvisoryFindings(
      {}, {training("training.mixtral.multi_node", "500"), training("training.llama2_70b.single_node", 1000),
           training("training.llama2_70b.multi_node", 5000), training("training.mixtral.single_node", 800),
           training("training.llama2_70b.multi_node", "1020"), training("training.mixtral.multi_node", 10, "FAILED"),
           training("training.other.four_node", 1), training("training.other.single_node", 1000)});
  ASSERT_EQ(findings.size(), 2);
  EXPECT_TRUE(
      findings[0].startsWith(QStringLiteral("Training scaling for `mixtral` is weak (single=800 tok/s, multi=500")));
  EXPECT_EQ(findings[1], weak);
  EXPECT_TRUE(buildAdvisoryFindings({}, {training("training.m.single_node", 0), training("training.m.multi_node", 0)})
                  .isEmpty());
}

TEST(AdvisoryFindings, MfuNearOneFromEveryPassedTrainingResult) {
  const auto mfu = [](const char* id, Json value, const char* status = "PASSED") {
    return result(id, "a", Json{{"mfu", std::move(value)}}, "", status);
  };
  EXPECT_TRUE(buildAdvisoryFindings({}, {mfu("training.a.single_node", 0.949)}).isEmpty());
  EXPECT_EQ(buildAdvisoryFindings({}, {mfu("training.a.single_node", 0.95), mfu("training.b", "0.99"),
                                       mfu("training.c.multi_node", 0.97, "FAILED"), mfu("stress.gemm", 0.99),
                                       mfu("training.d.2_node", 1)}),
            QStringList({"MFU values near 1.0 detected (training.a.single_node (0.950), training.b (0.990), "
                         "training.d.2_node (1.000)). Treat as suspicious and verify MFU definition/calculation."}));
}

TEST(AdvisoryFindings, NearlyIdenticalCollectiveBandwidths) {
  const auto bw = [](const char* id, Json metrics, const char* status = "PASSED") {
    return result(id, "a", std::move(metrics), "", status);
  };
  // Two collectives never yield a finding, however close.
  EXPECT_TRUE(buildAdvisoryFindings({}, {bw("burn_in.allreduce", Json{{"bandwidth_gbps", 100}}),
                                         bw("burn_in.alltoall", Json{{"bandwidth_gbps", 100}})})
                  .isEmpty());
  // Spread out: no finding.
  EXPECT_TRUE(buildAdvisoryFindings({}, {bw("burn_in.allreduce", Json{{"bandwidth_gbps", 100}}),
                                         bw("burn_in.alltoall", Json{{"bandwidth_gbps", 120}}),
                                         bw("stress.nccl_intra", Json{{"bandwidth_gbps", 90}})})
                  .isEmpty());
  // The first key that yields a number wins; zero and failed results are not kept; the
  // order is that of first sight, a later result replacing the value.
  const QStringList findings = buildAdvisoryFindings(
      {},
      {bw("stress.nccl_intra", Json{{"bus_bandwidth_gbps_avg", "x"}, {"bus_bandwidth_gbps", 180.2}}),
       bw("burn_in.gpudirect_rdma", Json{{"bandwidth_gbps", 0}}),
       bw("burn_in.allreduce", Json{{"bus_bandwidth_gbps_avg", 10}, {"bandwidth_gbps", 180}}),
       bw("burn_in.alltoall", Json{{"bandwidth_gbps", 181}}), bw("burn_in.allreduce", Json{{"bandwidth_gbps", 180.5}}),
       bw("burn_in.gpudirect_rdma", Json{{"bandwidth_gbps", 1}}, "FAILED"),
       bw("stress.other", Json{{"bandwidth_gbps", 1}})});
  EXPECT_EQ(findings, QStringList({"Bandwidth values are nearly identical across distinct collectives "
                                   "(stress.nccl_intra=180.20, burn_in.allreduce=180.50, burn_in.alltoall=181.00). "
                                   "Check whether shared backend/proxy path is masking per-collective behavior."}));
}

TEST(AdvisoryFindings, AllFiveInTheirOrder) {
  const QList<Json> results = {
      result("burn_in.allreduce", "a", Json{{"bandwidth_gbps", 50}}),
      result("burn_in.alltoall", "a", Json{{"bandwidth_gbps", 50}}),
      result("training.m.single_node", "a", Json{{"tokens_per_second", 10}, {"mfu", 0.96}}),
      result("training.m.multi_node", "a", Json{{"tokens_per_second", 10}}),
      result("stress.memory", "a", Json{{"vram_used_mb", 1000}}),
      result("stress.memory", "b", Json{{"vram_used_mb", 9000}}),
      result("burn_in.gpudirect_rdma", "a", Json{{"bandwidth_gbps", 50}}),
  };
  const QStringList findings = buildAdvisoryFindings(QStringLiteral("5.15.0-1-a 5.15.0-2-b"), results);
  ASSERT_EQ(findings.size(), 5);
  const char* starts[] = {"Kernel version", "Large `stress.memory`", "Training scaling", "MFU values",
                          "Bandwidth values"};
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(findings[i].startsWith(QString::fromUtf8(starts[i]))) << findings[i].toStdString();
}

}  // namespace
}  // namespace orvane
