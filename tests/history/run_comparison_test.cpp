#include "history/rerun_suspects.h"
#include "history/run_comparison.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvane {
namespace {

TEST(MetricDirection, FromTheWordsOfTheName) {
  const std::pair<const char*, MetricDirection> cases[] = {
      {"bus_bandwidth_gbps", MetricDirection::higherIsBetter},
      {"bus_bw_avg_gbps", MetricDirection::higherIsBetter},
      {"fp16_tflops", MetricDirection::higherIsBetter},
      {"throughput_tokens_per_s", MetricDirection::higherIsBetter},
      {"BusBW", MetricDirection::higherIsBetter},
      {"temperature_c", MetricDirection::lowerIsBetter},
      {"max_temperature_c", MetricDirection::lowerIsBetter},
      {"gpu_error_events", MetricDirection::lowerIsBetter},
      {"clock_est_error_us", MetricDirection::lowerIsBetter},
      {"p99_latency_ms", MetricDirection::lowerIsBetter},
      // An error count stays one however it is scaled.
      {"error_rate_gbps", MetricDirection::lowerIsBetter},
      {"power_w", MetricDirection::unknown},
      {"gpu_count", MetricDirection::unknown},
      // Whole words only: "attempts" holds "temp" but says nothing of heat.
      {"attempts", MetricDirection::unknown},
  };
  for (const auto& [name, direction] : cases)
    EXPECT_EQ(directionName(metricDirection(QString::fromLatin1(name))), directionName(direction)) << name;
}

TEST(CompareMetric, ThresholdsDirectionsZeroBaselineAndMissingValues) {
  using J = MetricChange::Judgement;
  const auto none = std::optional<double>();
  struct Case {
    const char* metric;
    std::optional<double> before, after;
    double threshold;
    bool reported;
    J judgement;
    std::optional<double> percent;
  };
  const Case cases[] = {
      {"bandwidth_gbps", 100, 94, 5, true, J::worse, -6},
      {"bandwidth_gbps", 100, 95, 5, false, {}, {}},  // at the threshold is not beyond it
      {"bandwidth_gbps", 100, 120, 5, true, J::better, 20},
      {"bandwidth_gbps", 100, 90, 20, false, {}, {}},
      {"bandwidth_gbps", 100, 100.1, 0, true, J::better, 0.1},
      {"bandwidth_gbps", 100, 100, 0, false, {}, {}},
      {"temperature_c", 70, 80, 5, true, J::worse, 100.0 / 7},
      {"temperature_c", 80, 70, 5, true, J::better, -12.5},
      // Off a zero baseline: beyond any threshold, no percentage, judged by direction.
      {"gpu_error_events", 0, 3, 50, true, J::worse, {}},
      {"fp16_tflops", 0, 50, 5, true, J::better, {}},
      {"gpu_error_events", 0, 0, 5, false, {}, {}},
      // Unknown direction: reported as changed, never judged.
      {"power_w", 300, 400, 5, true, J::changed, 100.0 / 3},
      {"power_w", 300, 310, 5, false, {}, {}},
      {"offset", -10, -5, 5, true, J::changed, 50},
      // A metric one side lacks: reported, not judged, no percentage.
      {"bandwidth_gbps", 100, none, 5, true, J::changed, {}},
      {"temperature_c", none, 60, 5, true, J::changed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.metric << " " << c.before.value_or(NAN) << " -> " << c.after.value_or(NAN)
                                    << " at " << c.threshold << " %");
    const auto change = compareMetric(QString::fromLatin1(c.metric), c.before, c.after, c.threshold);
    ASSERT_EQ(change.has_value(), c.reported);
    if (!change) continue;
    EXPECT_EQ(judgementName(change->judgement), judgementName(c.judgement));
    ASSERT_EQ(change->percent.has_value(), c.percent.has_value());
    if (c.percent) EXPECT_NEAR(*change->percent, *c.percent, 1e-9);
    EXPECT_EQ(change->before, c.before);
    EXPECT_EQ(change->after, c.after);
  }
}

// Small campaigns built by hand: nodes (id, address) and checks (node, test, status, metrics),
// each check in a step of its own name.
CampaignRecord run(const QString& id, QList<std::pair<QString, QString>> nodes,
                   QList<std::tuple<QString, QString, QString, Json>> checks) {
  CampaignRecord r;
  r.summary.id = id;
  for (const auto& [nodeId, address] : nodes) r.nodes.append({address, nodeId, Json()});
  for (const auto& [node, test, status, metrics] : checks)
    r.checks.append({1, test, node, test, status, metrics, std::nullopt, std::nullopt, QString()});
  return r;
}

TEST(CompareRuns, StatusChangesBothWaysMetricsAndNodesAddedOrMissing) {
  const CampaignRecord before = run("a", {{"n1", "10.0.0.1"}, {"n2", "10.0.0.2"}, {"n3", "10.0.0.3"}},
                                    {{"n1", "stress.gemm", "PASSED", Json{{"fp16_tflops", 100}, {"label", "x"}}},
                                     {"n2", "nccl", "PASSED", Json{{"bus_bandwidth_gbps", 90}}},
                                     {"n2", "thermal", "FAILED", Json::object()},
                                     {"n2", "only.before", "PASSED", Json::object()},
                                     {"n3", "stress.gemm", "PASSED", Json::object()}});
  const CampaignRecord after = run("b", {{"n1", "10.0.0.1"}, {"n2", "10.0.0.2"}, {"n4", "10.0.0.4"}},
                                   {{"n1", "stress.gemm", "PASSED", Json{{"fp16_tflops", "80.0"}, {"label", "y"}}},
                                    {"n2", "nccl", "FAILED", Json::object()},
                                    // Retried in a later round: the last result counts.
                                    {"n2", "thermal", "FAILED", Json::object()},
                                    {"n2", "thermal", "PASSED", Json::object()},
                                    {"n4", "stress.gemm", "PASSED", Json::object()}});
  const RunComparison c = compareRuns(before, after, 5);
  EXPECT_EQ(c.nodesAdded, QStringList{"10.0.0.4 (n4)"});
  EXPECT_EQ(c.nodesMissing, QStringList{"10.0.0.3 (n3)"});
  ASSERT_EQ(c.statusChanges.size(), 3);
  const auto status = [&](int i) {
    const StatusChange& s = c.statusChanges[i];
    return (s.node + ' ' + s.testId + ' ' + s.before + '>' + s.after + (s.regression() ? " R" : "")).toStdString();
  };
  EXPECT_EQ(status(0), "10.0.0.2 (n2) nccl PASSED>FAILED R");
  EXPECT_EQ(status(1), "10.0.0.2 (n2) only.before PASSED> R");
  EXPECT_EQ(status(2), "10.0.0.2 (n2) thermal FAILED>PASSED");
  // A text metric is no metric; a numeric text is.
  ASSERT_EQ(c.metricChanges.size(), 1);
  EXPECT_EQ(c.metricChanges[0].node, QStringLiteral("10.0.0.1 (n1)"));
  EXPECT_EQ(c.metricChanges[0].metric, QStringLiteral("fp16_tflops"));
  EXPECT_EQ(c.metricChanges[0].judgement, MetricChange::Judgement::worse);
  EXPECT_FALSE(c.identical());
  EXPECT_TRUE(compareRuns(after, after, 5).identical());
}

// A multi-node job's figures come from all its nodes: between runs on different node sets
// they differ by design, so only the per-node checks' metrics are compared then.
TEST(CompareRuns, MultiNodeMetricsOnlyBetweenRunsOnTheSameNodes) {
  const auto campaign = [](const char* id, bool third, double multiNode, double perNode) {
    QList<std::pair<QString, QString>> nodes{{"n1", "10.0.0.1"}, {"n2", "10.0.0.2"}};
    if (third) nodes.append(std::pair<QString, QString>("n3", "10.0.0.3"));
    return run(id, nodes,
               {{"n1", "inference.llama2_70b.multi_node", "PASSED", Json{{"throughput_tokens_per_sec", multiNode}}},
                {"n1", "stress.gemm", "PASSED", Json{{"fp16_tflops", perNode}}}});
  };
  const RunComparison fewer = compareRuns(campaign("a", true, 120000, 100), campaign("b", false, 80000, 80), 5);
  EXPECT_FALSE(fewer.multiNodeMetricsCompared);
  ASSERT_EQ(fewer.metricChanges.size(), 1);
  EXPECT_EQ(fewer.metricChanges[0].testId, QStringLiteral("stress.gemm"));

  const RunComparison same = compareRuns(campaign("a", true, 120000, 100), campaign("b", true, 80000, 80), 5);
  EXPECT_TRUE(same.multiNodeMetricsCompared);
  ASSERT_EQ(same.metricChanges.size(), 2);
  EXPECT_EQ(same.metricChanges[0].testId, QStringLiteral("inference.llama2_70b.multi_node"));
}

// Node ids follow the order of the hosts file: a rerun on fewer nodes renumbers them, so
// nodes are matched by address; agents sharing one address are matched by id.
TEST(CompareRuns, MatchesNodesByAddressElseById) {
  const CampaignRecord full = run("a", {{"gpu-node-01", "10.0.0.1"}, {"gpu-node-03", "10.0.0.3"}},
                                  {{"gpu-node-03", "nccl", "FAILED", Json::object()}});
  const CampaignRecord rerun = run("b", {{"gpu-node-01", "10.0.0.3"}}, {{"gpu-node-01", "nccl", "PASSED", Json::object()}});
  const RunComparison byAddress = compareRuns(full, rerun, 5);
  ASSERT_EQ(byAddress.statusChanges.size(), 1);
  EXPECT_EQ(byAddress.statusChanges[0].node, QStringLiteral("10.0.0.3 (gpu-node-01)"));
  EXPECT_EQ(byAddress.nodesMissing, QStringList{"10.0.0.1 (gpu-node-01)"});

  const CampaignRecord local = run("c", {{"gpu-node-01", "127.0.0.1"}, {"gpu-node-02", "127.0.0.1"}},
                                   {{"gpu-node-02", "nccl", "PASSED", Json::object()}});
  const CampaignRecord localAfter = run("d", {{"gpu-node-01", "127.0.0.1"}, {"gpu-node-02", "127.0.0.1"}},
                                        {{"gpu-node-02", "nccl", "FAILED", Json::object()}});
  const RunComparison byId = compareRuns(local, localAfter, 5);
  ASSERT_EQ(byId.statusChanges.size(), 1);
  EXPECT_EQ(byId.statusChanges[0].node, QStringLiteral("gpu-node-02"));
  EXPECT_TRUE(byId.nodesAdded.isEmpty() && byId.nodesMissing.isEmpty());
}

TEST(RerunNodes, SuspectsAndOnePassingPartner) {
  const QList<std::pair<QString, QString>> three{{"n1", "10.0.0.1"}, {"n2", "10.0.0.2"}, {"n3", "10.0.0.3"}};
  struct Case {
    const char* name;
    CampaignRecord run;
    QList<BisectionRecord> bisections;
    QStringList addresses;  // empty: refused
    QStringList suspects;
    QString partner;
    const char* refusal;
  };
  const auto multi = [](const char* status) {
    // A multi-node step fails on every node it ran on.
    return QList<std::tuple<QString, QString, QString, Json>>{{"n1", "multi", status, Json::object()},
                                                                {"n2", "multi", status, Json::object()},
                                                                {"n3", "multi", status, Json::object()}};
  };
  const BisectionRecord isolated{1, "multi", "Isolated failing IP: n2", QStringLiteral("n2")};
  auto hung = multi("FAILED");
  hung.append({"n3", "stress.gemm", "FAILED", Json::object()});
  auto retried = multi("PASSED");
  retried.append({"n2", "stress.gemm", "FAILED", Json::object()});
  retried.append({"n2", "stress.gemm", "PASSED", Json::object()});
  auto allFail = multi("PASSED");
  for (const char* node : {"n1", "n2", "n3"}) allFail.append({node, "stress.gemm", "ERROR", Json::object()});
  Case cases[] = {
      {"isolated by bisection: the isolated node and the first other", run("r1", three, multi("FAILED")), {isolated},
       {"10.0.0.1", "10.0.0.2"}, {"n2"}, "n1", nullptr},
      {"isolated and a per-node failure", run("r2", three, hung), {isolated},
       {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {"n2", "n3"}, "n1", nullptr},
      {"a failure retried to a pass is no suspect", run("r3", three, retried), {}, {}, {}, {}, "has no suspect"},
      {"an isolation that named no node", run("r4", three, multi("PASSED")),
       {{1, "multi", "Isolated failing IP: unknown", QStringLiteral("unknown")}}, {}, {}, {}, "has no suspect"},
      {"every node failed on its own", run("r5", three, allFail), {}, {}, {}, {}, "no node that passed"},
      {"unbisected multi-node failure: every node", run("r6", three, multi("FAILED")), {}, {}, {}, {},
       "no node that passed"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run.bisections = c.bisections;
    const auto result = rerunNodes(c.run);
    if (c.refusal) {
      ASSERT_TRUE(std::holds_alternative<QString>(result));
      EXPECT_TRUE(std::get<QString>(result).contains(QLatin1String(c.refusal))) << std::get<QString>(result).toStdString();
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<RerunNodes>(result)) << std::get<QString>(result).toStdString();
    const RerunNodes& nodes = std::get<RerunNodes>(result);
    EXPECT_EQ(nodes.addresses, c.addresses);
    EXPECT_EQ(nodes.suspects, c.suspects);
    EXPECT_EQ(nodes.partner, c.partner);
  }
}

}  // namespace
}  // namespace orvane
