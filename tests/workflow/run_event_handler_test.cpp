#include "workflow/run/run_event_handler.h"

#include "support/qt_printers.h"
#include "support/run_events.h"
#include "workflow/run/live_issues.h"

#include <gtest/gtest.h>

#include <random>

namespace orvane {
namespace {

ValidationEvent event(const char* type, std::optional<QString> stepId, Json data, QString message = {},
                      std::optional<QString> status = std::nullopt) {
  return {QString::fromLatin1(type), std::move(stepId),  std::nullopt,
          std::move(status),         std::move(message), std::move(data)};
}

ValidationEvent checkResult(const QString& check, const QString& node, const char* status, Json extra = {}) {
  Json data{{"test_id", toStd(check)}, {"node", toStd(node)}, {"status", status}};
  if (extra.is_object()) data.update(extra);
  return {QStringLiteral("test_result"),
          QStringLiteral("R1"),
          check,
          std::nullopt,
          check + QStringLiteral(" on ") + node + u' ' + QString::fromLatin1(status),
          data};
}

struct RunEventHandlerTest : testing::Test {
  RunEventHandler handler;
  PageData page;
  EventLog log;
  QDateTime start = QDateTime(QDate(2024, 5, 1), QTime(10, 0));

  RunEventHandler::Outcome feed(const ValidationEvent& e, qint64 atSecond = 0) {
    return handler.handle(e, page, log, [&] { return start.addSecs(atSecond); });
  }
  QStringList written() const {
    QStringList lines = log.lines();
    std::reverse(lines.begin(), lines.end());
    return lines;
  }
  const TimelineStep& timeline(int index) const { return page.timelineSteps[index]; }
};

TEST_F(RunEventHandlerTest, GaugesTakeNumbersOnlyWithTheirFallbacksAndClamping) {
  page.gpuTemperatureC = 55;
  feed(event("step_result", QStringLiteral("R2"),
             Json{{"progress", 1.7},
                  {"tflops", 900},
                  {"hbm_bw_gbps", "fast"},
                  {"memory_gb", 80},
                  {"networkBandwidth", 300.5},
                  {"interconnect_bw_gbps", 450},
                  {"tdp_watts", 700}}));
  EXPECT_EQ(page.overallProgress, 1.0);
  EXPECT_EQ(page.fp16Tflops, 900);
  EXPECT_EQ(page.hbmBandwidthGbps, 0);  // a text is not a gauge value
  EXPECT_EQ(page.memoryTotalGb, 80);
  EXPECT_EQ(page.ncclBwGbps, 300.5);
  EXPECT_EQ(page.interconnectBwGbps, 450);
  EXPECT_EQ(page.tdpWatts, 700);
  EXPECT_EQ(page.gpuTemperatureC, 55);  // kept when absent

  feed(event(
      "step_result", QStringLiteral("R2"),
      Json{{"progress", -0.5}, {"fp16_tflops", 1000}, {"tflops", 1}, {"nccl_bw_gbps", 200}, {"networkBandwidth", 1}}));
  EXPECT_EQ(page.overallProgress, 0.0);
  EXPECT_EQ(page.fp16Tflops, 1000);
  EXPECT_EQ(page.ncclBwGbps, 200);

  feed(event("gpu_metrics", std::nullopt, Json{{"memory_gb", 41.5}, {"temperature_c", 66}, {"gpu_utilization_pct", 93}},
             QStringLiteral("GPU metrics update")));
  EXPECT_EQ(page.memoryUsedGb, 41.5);
  EXPECT_EQ(page.memoryTotalGb, 80);  // live metrics are memory in use, not capacity
  EXPECT_EQ(page.gpuTemperatureC, 66);
  EXPECT_EQ(page.gpuUtilizationPct, 93);
  EXPECT_EQ(page.gpuMetricsSamples, 1);
  EXPECT_TRUE(log.lines().isEmpty());  // step results without a message and GPU metrics are not logged
}

TEST_F(RunEventHandlerTest, TheLastPlanStepOfAnEntryClosesItAndAFailedRoundFailsItDespiteALaterPass) {
  feed(event("step_start", QStringLiteral("R1"), {}, QStringLiteral("Cluster Health Check (104 checks)")), 0);
  feed(event("step_result", QStringLiteral("R1"), {}, QStringLiteral("Cluster Health Check PASSED")), 30);
  EXPECT_EQ(timeline(0).status, QStringLiteral("pass"));  // no status reads as a pass
  EXPECT_EQ(timeline(0).elapsed, Millis(30000));

  feed(event("step_start", QStringLiteral("R2"), {}, QStringLiteral("Full Cluster Inference (20 checks)")), 40);
  EXPECT_EQ(timeline(1).status, QStringLiteral("running"));
  EXPECT_EQ(timeline(1).startTime, start.addSecs(40));
  feed(event("step_result", QStringLiteral("R2"), {}, QStringLiteral("Full Cluster Inference FAILED"),
             QStringLiteral("fail")),
       100);
  EXPECT_EQ(timeline(1).status, QStringLiteral("running"));
  feed(event("step_start", QStringLiteral("R3"), {}, QStringLiteral("Full Cluster Training (16 checks)")), 110);
  EXPECT_EQ(timeline(1).message, QStringLiteral("Full Cluster Inference (20 checks)"));  // already running
  EXPECT_EQ(timeline(1).startTime, start.addSecs(40));
  feed(event("step_result", QStringLiteral("R3"), {}, QStringLiteral("Full Cluster Training PASSED"),
             QStringLiteral("pass")),
       200);
  EXPECT_EQ(timeline(1).status, QStringLiteral("fail"));
  EXPECT_EQ(timeline(1).message, QStringLiteral("Full Cluster Inference FAILED"));
  EXPECT_EQ(timeline(1).elapsed, Millis(160000));

  // Steps outside the plan leave the timeline alone but are logged.
  feed(event("step_start", QStringLiteral("inventory"), {}, QStringLiteral("Collecting Hardware Inventory")));
  EXPECT_EQ(timeline(2).status, QStringLiteral("pending"));
  EXPECT_EQ(written().last(), QStringLiteral("Collecting Hardware Inventory"));

  // The next round starts the entry afresh; a failed round the run never closed still fails it.
  feed(event("step_start", QStringLiteral("R2"), {}, QStringLiteral("Full Cluster Inference (20 checks)")), 300);
  EXPECT_EQ(timeline(1).status, QStringLiteral("running"));
  feed(event("step_result", QStringLiteral("R2"), {}, QStringLiteral("Full Cluster Inference PASSED"),
             QStringLiteral("pass")),
       310);
  feed(event("step_start", QStringLiteral("R4"), {}, QStringLiteral("Single IP Stress (8 checks)")), 320);
  feed(event("step_result", QStringLiteral("R4"), {}, QStringLiteral("Single IP Stress FAILED"), QStringLiteral("fail")),
       330);
  EXPECT_EQ(timeline(2).status, QStringLiteral("running"));
  feed(event("validation_complete", std::nullopt, {}, QStringLiteral("done"), QStringLiteral("fail")), 340);
  EXPECT_EQ(timeline(1).status, QStringLiteral("running"));  // passed so far, never closed
  EXPECT_EQ(timeline(2).status, QStringLiteral("fail"));
  EXPECT_EQ(timeline(2).message, QStringLiteral("Single IP Stress FAILED"));
}

TEST_F(RunEventHandlerTest, ARepeatedFailureKeepsOneResultAndOneIssueInPlace) {
  EXPECT_TRUE(
      feed(checkResult(QStringLiteral("health.1.3"), QStringLiteral("gpu-node-02"), "FAILED", Json{{"error", "first"}}))
          .newFailure);
  EXPECT_TRUE(feed(checkResult(QStringLiteral("health.1.4"), QStringLiteral("gpu-node-01"), "ERROR")).newFailure);
  EXPECT_FALSE(feed(checkResult(QStringLiteral("health.1.5"), QStringLiteral("gpu-node-01"), "PASSED")).newFailure);
  feed(checkResult(QStringLiteral("health.1.3"), QStringLiteral("gpu-node-02"), "FAILED", Json{{"error", "second"}}));

  ASSERT_EQ(page.checkResults.size(), 3);
  // The latest result of a check and node moves to the end.
  EXPECT_EQ(page.checkResults[2]["test_id"], "health.1.3");
  EXPECT_EQ(page.checkResults[2]["node"], "gpu-node-02");
  EXPECT_EQ(page.checkResults[2]["metrics"], Json::object());
  EXPECT_EQ(page.checkResults[2]["raw_output"], "");
  EXPECT_EQ(page.checkResults[0]["test_id"], "health.1.4");

  ASSERT_EQ(page.issues.size(), 2);
  EXPECT_EQ(page.issues[0].id, QStringLiteral("ISS-health.1.3-gpu-node-02"));
  EXPECT_EQ(page.issues[0].error, QStringLiteral("second"));  // replaced where it was
  EXPECT_EQ(page.issues[0].affectedNodes, QStringList({"gpu-node-02"}));
  EXPECT_EQ(page.issues[0].category, QStringLiteral("validation"));
  EXPECT_EQ(page.issues[1].error, QStringLiteral("health.1.4 failed on gpu-node-01"));
}

TEST_F(RunEventHandlerTest, SuggestionsStayWithTheirIssuesAcrossLaterFailures) {
  feed(checkResult(QStringLiteral("a"), QStringLiteral("n1"), "FAILED"));
  feed(checkResult(QStringLiteral("b"), QStringLiteral("n1"), "FAILED"));
  page.issues[0].suggestion = QStringLiteral("reseat the card");
  handler.issuesReplaced(page.issues);
  feed(checkResult(QStringLiteral("c"), QStringLiteral("n1"), "FAILED"));
  ASSERT_EQ(page.issues.size(), 3);
  EXPECT_EQ(page.issues[0].suggestion, QStringLiteral("reseat the card"));
  EXPECT_FALSE(page.issues[1].suggestion);
  EXPECT_EQ(page.issues[2].id, QStringLiteral("ISS-c-n1"));

  // The same check failing again on the node is the same issue: its suggestion stays.
  feed(checkResult(QStringLiteral("a"), QStringLiteral("n1"), "FAILED", Json{{"error", "again"}}));
  EXPECT_EQ(page.issues[0].error, QStringLiteral("again"));
  EXPECT_EQ(page.issues[0].suggestion, QStringLiteral("reseat the card"));
  // Replaced without being told (a stale copy): the next failure rebuilds it, suggestions kept.
  page.issues.removeLast();
  feed(checkResult(QStringLiteral("d"), QStringLiteral("n1"), "FAILED"));
  ASSERT_EQ(page.issues.size(), 4);
  EXPECT_EQ(page.issues[0].suggestion, QStringLiteral("reseat the card"));

  QList<ResolutionIssue> completion = {page.issues[1], page.issues[0]};
  completion[1].suggestion.reset();
  keepSuggestions(completion, page.issues);
  EXPECT_EQ(completion[1].suggestion, QStringLiteral("reseat the card"));
  EXPECT_FALSE(completion[0].suggestion);
}

TEST_F(RunEventHandlerTest, BisectionFindingsGoUnderTheirTimelineEntry) {
  using test::nodeId;
  for (const ValidationEvent& e : test::planRunEvents(
           test::PlanRun{.nodes = 4, .multiNodeFaults = {{"inference.llama2_70b.multi_node", 2}}}))
    feed(e);
  EXPECT_EQ(page.runNodeIds, QStringList({nodeId(1), nodeId(2), nodeId(3), nodeId(4)}));
  EXPECT_EQ(page.runNodeHosts, QStringList({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));
  ASSERT_EQ(page.bisections.size(), 1);
  EXPECT_EQ(page.bisections[0].stepId, QStringLiteral("R2"));
  EXPECT_EQ(page.bisections[0].isolatedNodes, QStringList{nodeId(2)});
  EXPECT_EQ(timeline(1).status, QStringLiteral("fail"));  // R3 passed after R2 failed
  EXPECT_EQ(timeline(1).message, QStringLiteral("Full Cluster Inference FAILED"));
  EXPECT_EQ(timeline(1).outcome, QStringLiteral("Isolated gpu-node-02 (inference.llama2_70b.multi_node)"));
  EXPECT_EQ(timeline(0).outcome, QString());

  // A split whose halves both pass, and an empty set, in R3.
  feed(event("bisection", QStringLiteral("R3"), {}, events::bisectionBothHalvesPass(QStringLiteral("R3")).message));
  feed(events::bisectionIsolated(QStringLiteral("R3"), QString()));
  ASSERT_EQ(page.bisections.size(), 2);
  EXPECT_TRUE(page.bisections[1].betweenGroups);
  EXPECT_TRUE(page.bisections[1].isolatedNodes.isEmpty());  // "unknown" names nobody
  EXPECT_EQ(timeline(1).outcome, QStringLiteral("Isolated gpu-node-02 (inference.llama2_70b.multi_node); needs "
                                                "both halves: the fault lies between node groups"));
}

TEST_F(RunEventHandlerTest, MissingIdsFallBackAndOnlyTheFirstWarningLineIsLogged) {
  ValidationEvent bare{
      QStringLiteral("test_result"), QStringLiteral("R1"), QStringLiteral("health.1.9"), std::nullopt, QString(),
      Json{{"status", "FAILED"}}};
  feed(bare);
  ValidationEvent nameless = bare;
  nameless.testId.reset();
  nameless.data = Json{{"status", "ERROR"}, {"metrics", nullptr}};
  feed(nameless);
  EXPECT_EQ(page.issues[0].id, QStringLiteral("ISS-health.1.9-unknown-node"));
  EXPECT_EQ(page.issues[1].id, QStringLiteral("ISS-unknown-test-unknown-node"));
  EXPECT_EQ(page.issues[1].error, QStringLiteral("unknown-test failed on unknown-node"));
  EXPECT_TRUE(log.lines().isEmpty());  // no message, nothing logged

  feed(checkResult(QStringLiteral("stress.power"), QStringLiteral("gpu-node-03"), "PASSED",
                   Json{{"raw_output", "start\n[WARNING] power cap hit\nmid\n[WARNING] clocks low\n"}}));
  feed(checkResult(QStringLiteral("stress.gemm"), QStringLiteral("gpu-node-03"), "FAILED",
                   Json{{"raw_output", "[WARNING] not for failures"}}));
  EXPECT_EQ(written(), QStringList({"⚠ stress.power (gpu-node-03): [WARNING] power cap hit",
                                    "stress.power on gpu-node-03 PASSED", "stress.gemm on gpu-node-03 FAILED"}));
}

TEST_F(RunEventHandlerTest, WhichEventsAreLoggedAndHow) {
  const struct {
    ValidationEvent event;
    QStringList lines;
  } table[] = {
      {event("cloud_warning", QStringLiteral("R1"), Json{{"error", "  HTTP 503 \n"}},
             QStringLiteral("Cloud step submit failed for R1")),
       {"⚠ Cloud step submit failed for R1 (HTTP 503)"}},
      {event("cloud_warning", QStringLiteral("R1"), Json{{"error", "   "}}, QStringLiteral("Cloud log upload failed")),
       {"⚠ Cloud log upload failed"}},
      {event("bisection", QStringLiteral("R2"), {}, QStringLiteral("Isolated failing IP: gpu-node-02")),
       {"Isolated failing IP: gpu-node-02"}},
      {event("gpu_metrics", std::nullopt, {}, QStringLiteral("GPU metrics update")), {}},
      {event("diagnostic", std::nullopt, {}, QStringLiteral("something else")), {}},
      {event("validation_complete", std::nullopt, {}, QStringLiteral("All validation steps passed (168/168 checks)."),
             QStringLiteral("pass")),
       {"All validation steps passed (168/168 checks)."}},
  };
  for (const auto& row : table) {
    EventLog fresh;
    handler.handle(row.event, page, fresh, [&] { return start; });
    QStringList lines = fresh.lines();
    std::reverse(lines.begin(), lines.end());
    EXPECT_EQ(lines, row.lines) << row.event.type.toStdString();
  }
  ASSERT_TRUE(handler.completion());
  EXPECT_EQ(handler.completion()->status, QStringLiteral("pass"));
  handler.reset();
  EXPECT_FALSE(handler.completion());
}

// The index must give exactly what removing the old entry and appending would give.
TEST(CheckResultIndexTest, MatchesRemoveThenAppendOnARandomStream) {
  std::mt19937 random(7);
  CheckResultIndex index;
  QList<Json> indexed, reference;
  for (int i = 0; i < 3000; ++i) {
    const QString check = QStringLiteral("c%1").arg(random() % 40);
    const QString node = QStringLiteral("n%1").arg(random() % 12);
    const Json entry{{"test_id", toStd(check)}, {"node", toStd(node)}, {"seq", i}};
    index.put(indexed, check, node, entry);
    reference.removeIf([&](const Json& e) { return e["test_id"] == entry["test_id"] && e["node"] == entry["node"]; });
    reference.append(entry);
  }
  EXPECT_EQ(indexed, reference);
}

}  // namespace
}  // namespace orvane
