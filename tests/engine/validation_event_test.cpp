#include "engine/check_record.h"
#include "engine/validation_event.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

const ReverseStep& step(int i) { return reversePlan()[size_t(i)]; }

QStringList keys(const Json& object) {
  QStringList out;
  for (const auto& [key, value] : object.items()) out << toQ(key);
  return out;
}

const Json kMetrics = Json::parse(R"({"throughput":12.5,"tflops":300.0,"networkBandwidth":0.0})");

TEST(Events, NodeSetListsActiveAndDropped) {
  const auto all = events::nodeSet({"10.0.0.1", "10.0.0.2"}, {"10.0.0.1", "10.0.0.2"}, {"gpu-node-01", "gpu-node-02"});
  EXPECT_EQ(all.type, QStringLiteral("step_start"));
  EXPECT_EQ(all.stepId, QStringLiteral("preflight.nodes"));
  EXPECT_EQ(all.message, QStringLiteral("Validation node set: active 2/2 [gpu-node-01, gpu-node-02]"));
  EXPECT_EQ(all.data["dropped_hosts"], Json::array());

  const auto some = events::nodeSet({"a", "b", "c"}, {"b"}, {"gpu-node-02"});
  EXPECT_EQ(some.message, QStringLiteral("Validation node set: active 1/3 [gpu-node-02] (dropped: a, c)"));
  EXPECT_EQ(keys(some.data), (QStringList{"uploaded_hosts", "active_hosts", "active_node_ids", "dropped_hosts"}));
  EXPECT_EQ(some.data["dropped_hosts"], Json::parse(R"(["a","c"])"));
}

TEST(Events, StepStartAnnouncesPlannedChecks) {
  const RunProgress start{0, 4 * planCheckCount()};
  EXPECT_EQ(start.total, 168);
  const auto r1 = events::stepStart(step(0), 4 * 26, start);
  EXPECT_EQ(r1.message, QStringLiteral("Cluster Health Check (104 checks)"));
  EXPECT_EQ(keys(r1.data), (QStringList{"progress", "completed_checks", "total_checks", "step_planned_checks"}));
  EXPECT_TRUE(r1.data["progress"].is_number_float());

  const auto r5 = events::stepStart(step(4), 0, {168, 168});
  EXPECT_EQ(r5.message, QStringLiteral("Network Stress (Burn-in) (0 checks)"));
  EXPECT_DOUBLE_EQ(r5.data["progress"].get<double>(), 1.0);
}

TEST(Events, ProgressIsClampedAndZeroWithoutPlan) {
  EXPECT_DOUBLE_EQ((RunProgress{0, 0}).fraction(), 0.0);
  EXPECT_DOUBLE_EQ((RunProgress{21, 42}).fraction(), 0.5);
  EXPECT_DOUBLE_EQ((RunProgress{50, 42}).fraction(), 1.0);
}

TEST(Events, CheckResultCarriesTheAgentReply) {
  struct Case {
    const char* data;
    const char* status;
    const char* agentStatus;
    const char* message;
    std::optional<const char*> error;
  } cases[] = {
      {R"({})", "pass", "PASSED", "health.1.3 on gpu-node-01 PASSED", std::nullopt},
      {R"({"status":"SKIPPED","stdout":"no gpu"})", "pass", "SKIPPED", "health.1.3 on gpu-node-01 PASSED",
       std::nullopt},
      {R"({"status":"WARN","error":"hot"})", "fail", "WARN", "health.1.3 on gpu-node-01 FAILED", "hot"},
      {R"({"status":"ERROR","metrics":{"detail":"d"}})", "fail", "ERROR", "health.1.3 on gpu-node-01 FAILED", "d"},
      {R"({"status":"FAILED","error_message":""})", "fail", "FAILED", "health.1.3 on gpu-node-01 FAILED",
       std::nullopt},
  };
  for (const Case& c : cases) {
    const Json record = makeCheckRecord("health.1.3", "gpu-node-01", Json::parse(c.data));
    const auto e = events::checkResult("R1", record, kMetrics, {3, 42});
    EXPECT_EQ(e.type, QStringLiteral("test_result"));
    EXPECT_EQ(e.testId, QStringLiteral("health.1.3"));
    EXPECT_EQ(e.status, QLatin1String(c.status)) << c.data;
    EXPECT_EQ(e.message, QLatin1String(c.message)) << c.data;
    EXPECT_EQ(e.data["status"], c.agentStatus);
    QStringList expectedKeys{"progress",  "throughput", "tflops",           "networkBandwidth", "node",
                             "test_id",   "status",     "metrics",          "raw_output",       "completed_checks",
                             "total_checks"};
    if (c.error) {
      expectedKeys << "error";
      EXPECT_EQ(e.data["error"], *c.error);
    }
    EXPECT_EQ(keys(e.data), expectedKeys) << c.data;
  }
}

TEST(Events, StepResultAndCloudWarnings) {
  const auto passed = events::stepResult(step(1), true, kMetrics, {10, 42}, 5, 5);
  EXPECT_EQ(passed.message, QStringLiteral("Full Cluster Inference PASSED"));
  EXPECT_EQ(passed.status, QStringLiteral("pass"));
  EXPECT_EQ(keys(passed.data), (QStringList{"progress", "throughput", "tflops", "networkBandwidth", "completed_checks",
                                            "total_checks", "step_completed_checks", "step_planned_checks"}));
  EXPECT_EQ(events::stepResult(step(1), false, kMetrics, {10, 42}, 5, 5).message,
            QStringLiteral("Full Cluster Inference FAILED"));

  const auto submit = events::cloudWarning(CloudWarningKind::submit, "R2", 1, "CloudException: HTTP 500", 5);
  EXPECT_EQ(submit.message, QStringLiteral("Cloud step submit failed for R2; report data may be incomplete."));
  EXPECT_EQ(toBytes(submit.data),
            QByteArray(R"({"warning_kind":"cloud_submit","step":"R2","round":1,"error":"CloudException: HTTP 500","result_count":5})"));
  EXPECT_EQ(events::cloudWarning(CloudWarningKind::logs, "R2", 1, "x", 5).message,
            QStringLiteral("Cloud log upload failed for R2; RCA suggestions may be delayed."));
}

TEST(Events, SharedFilesystemForms) {
  const auto ready = events::nfsResult({"gpu-node-01", QStringLiteral("/dev/nvme1n1"), kSharedPath,
                                        {"gpu-node-01", "gpu-node-02"}, {"gpu-node-03"}, false});
  EXPECT_EQ(ready.status, QStringLiteral("warn"));
  EXPECT_EQ(ready.message, QStringLiteral("Shared filesystem ready (failed: gpu-node-03)"));
  EXPECT_EQ(keys(ready.data), (QStringList{"progress", "nfs_server", "nfs_path", "skipped", "nfs_device",
                                           "nfs_clients", "nfs_failed"}));
  const auto skipped = events::nfsResult({"gpu-node-01", std::nullopt, kSharedPath, {}, {}, true});
  EXPECT_EQ(skipped.status, QStringLiteral("pass"));
  EXPECT_EQ(skipped.message, QStringLiteral("Shared filesystem already mounted on all nodes"));
  EXPECT_FALSE(skipped.data.contains("nfs_device"));
  const auto failed = events::nfsFailure("boom");
  EXPECT_EQ(failed.message, QStringLiteral("Shared filesystem setup failed: boom"));
  EXPECT_EQ(failed.data["warning_kind"], "nfs_setup");
}

TEST(Events, BisectionMessages) {
  EXPECT_EQ(events::bisectionSplit("R2", 4, 2, 2).message, QStringLiteral("Bisecting 4 IPs into groups of 2 and 2"));
  EXPECT_EQ(events::bisectionBothHalvesPass("R2").message,
            QString::fromUtf8("Both halves pass individually \u2014 possible network issue between groups"));
  EXPECT_EQ(events::bisectionBothHalvesFailed("R2").message,
            QString::fromUtf8("Both halves failed \u2014 issues in multiple IPs"));
  const auto isolated = events::bisectionIsolated("R2", "gpu-node-03");
  EXPECT_EQ(isolated.message, QStringLiteral("Isolated failing IP: gpu-node-03"));
  EXPECT_EQ(isolated.data, Json::parse(R"({"isolated_node":"gpu-node-03"})"));
  EXPECT_FALSE(isolated.status.has_value());
  EXPECT_EQ(events::bisectionIsolated("R2", {}).data["isolated_node"], "unknown");
}

TEST(Events, CompletionForms) {
  const Json inventory = Json::parse(R"({"gpu-node-01":{"error":"collection failed"}})");
  const Json issues = Json::parse(R"([{"node":"gpu-node-01","test_id":"t","error":"e"}])");

  const auto pass = events::allPassed(kMetrics, {42, 42}, inventory);
  EXPECT_EQ(pass.message, QStringLiteral("All validation steps passed (42/42 checks)."));
  EXPECT_FALSE(pass.stepId.has_value());
  EXPECT_EQ(keys(pass.data).last(), QStringLiteral("inventory"));

  const auto fail = events::completedWithFailures(kMetrics, {42, 42}, issues, inventory);
  EXPECT_EQ(fail.message, QStringLiteral("Validation completed with failures (42/42 checks)."));
  EXPECT_EQ(keys(fail.data).mid(keys(fail.data).size() - 2), (QStringList{"issues", "inventory"}));

  const auto gating = events::gatingStopped("R1", kMetrics, {26, 42}, issues, inventory);
  EXPECT_EQ(gating.message, QString::fromUtf8("R1 is gating \u2014 validation stopped (26/42 checks)."));
  EXPECT_EQ(gating.status, QStringLiteral("fail"));

  const auto none = events::noWorkers();
  EXPECT_EQ(none.message, QStringLiteral("Validation stopped: no active workers discovered. Start agents and retry."));
  EXPECT_EQ(keys(none.data), (QStringList{"progress", "throughput", "tflops", "networkBandwidth", "completed_checks",
                                          "total_checks", "issues"}));
  EXPECT_EQ(none.data["issues"][0]["test_id"], "validation.preflight.workers");
}

}  // namespace
}  // namespace orvane
