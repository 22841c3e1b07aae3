// What a headless run collects for its report, and which report it writes.
#include "report_collector.h"
#include "cloud/cloud_process.h"
#include "cluster/cloud_orvane_api.h"
#include "report_output.h"
#include "support/await.h"
#include "support/fake_http_server.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using cli::ReportCollector;

ValidationEvent event(const char* type, Json data, std::optional<QString> status = std::nullopt) {
  ValidationEvent e;
  e.type = QString::fromUtf8(type);
  e.status = std::move(status);
  e.data = std::move(data);
  return e;
}

ValidationEvent result(const char* testId, const char* node, const char* status, Json extra = Json::object()) {
  Json data{{"test_id", testId}, {"node", node}, {"status", status}};
  for (auto& [key, value] : extra.items()) data[key] = value;
  return event("test_result", std::move(data));
}

QStringList errors(const ReportInputs& inputs) {
  QStringList out;
  for (const ResolutionIssue& issue : inputs.issues) out << issue.id + QStringLiteral(": ") + issue.error;
  return out;
}

TEST(ReportCollector, GaugesFromLiveEventsThenTheCompletion) {
  ReportCollector collector;
  collector.onEvent(event("step_result", Json{{"tflops", 300.5}, {"memory_gb", 80}, {"networkBandwidth", 150}}));
  // Live readings report memory in use, which is not the total.
  collector.onEvent(event("gpu_metrics", Json{{"memory_gb", 12}, {"tdp_watts", 650}, {"hbm_bw_gbps", "fast"}}));
  collector.onEvent(event("validation_complete",
                          Json{{"fp16_tflops", 989.5},
                               {"tflops", 1},
                               {"hbm_bw_gbps", 3350},
                               {"interconnect_bw_gbps", 450},
                               {"nccl_bw_gbps", 182.5},
                               {"networkBandwidth", 1}},
                          QStringLiteral("pass")));
  const ReportInputs inputs = collector.inputs(QStringLiteral("sess"));
  EXPECT_EQ(inputs.sessionLabel, QStringLiteral("sess"));
  EXPECT_EQ(std::vector<double>({inputs.fp16Tflops, inputs.hbmBandwidthGbps, inputs.memoryTotalGb,
                                 inputs.interconnectBwGbps, inputs.ncclBwGbps, inputs.tdpWatts}),
            std::vector<double>({989.5, 3350, 80, 450, 182.5, 650}));
  EXPECT_TRUE(collector.completed());
}

TEST(ReportCollector, LatestResultPerCheckAndNodeInArrivalOrder) {
  ReportCollector collector;
  collector.onEvent(result("health.1.1", "gpu-node-01", "PASSED", Json{{"raw_output", "5.15.0-91-generic"}}));
  collector.onEvent(result("stress.memory", "gpu-node-01", "FAILED", Json{{"metrics", Json{{"vram_used_mb", 1}}}}));
  collector.onEvent(result("health.1.1", "gpu-node-02", "PASSED"));
  collector.onEvent(result("stress.memory", "gpu-node-01", "PASSED", Json{{"metrics", Json{{"vram_used_mb", 9000}}}}));
  ValidationEvent anonymous = event("test_result", Json{{"status", "PASSED"}});
  anonymous.testId = QStringLiteral("burn_in.allreduce");
  collector.onEvent(anonymous);
  const QList<Json> results = collector.inputs(QStringLiteral("s")).checkResults;
  ASSERT_EQ(results.size(), 4);
  EXPECT_EQ(results[0], Json::parse(R"({"test_id":"health.1.1","node":"gpu-node-01","status":"PASSED","metrics":{},
                                        "raw_output":"5.15.0-91-generic"})"));
  EXPECT_EQ(results[1]["node"], "gpu-node-02");
  EXPECT_EQ(results[2]["status"], "PASSED");
  EXPECT_EQ(results[2]["metrics"]["vram_used_mb"], 9000);
  EXPECT_EQ(results[3]["test_id"], "burn_in.allreduce");
  EXPECT_EQ(results[3]["node"], "unknown-node");
}

TEST(ReportCollector, IssuesFromTheCompletionElseTheLiveFailures) {
  const auto failures = [] {
    auto collector = std::make_unique<ReportCollector>();
    collector->onEvent(result("stress.gemm", "gpu-node-02", "FAILED"));
    collector->onEvent(result("health.1.3", "gpu-node-01", "ERROR", Json{{"error", "first"}}));
    collector->onEvent(result("stress.gemm", "gpu-node-02", "FAILED", Json{{"error", "slow GEMM"}}));
    collector->onEvent(result("stress.gemm", "gpu-node-03", "PASSED"));
    return collector;
  };
  // Before (or without) a completion: the live failures, one per check and node, in place.
  EXPECT_EQ(errors(failures()->inputs(QStringLiteral("s"))),
            QStringList({"ISS-stress.gemm-gpu-node-02: slow GEMM", "ISS-health.1.3-gpu-node-01: first"}));

  auto named = failures();
  named->onEvent(event("validation_complete",
                       Json{{"issues", Json::array({Json{{"test_id", "burn_in.alltoall"}, {"node", "gpu-node-04"}},
                                                    Json{{"error", "lost"}}, "not a map"})}},
                       QStringLiteral("fail")));
  EXPECT_EQ(errors(named->inputs(QStringLiteral("s"))),
            QStringList({"ISS-burn_in.alltoall-gpu-node-04: burn_in.alltoall failed on gpu-node-04",
                         "ISS-unknown-test-unknown-node: lost"}));

  auto unnamed = failures();
  unnamed->onEvent(event("validation_complete", Json::object(), QStringLiteral("fail")));
  EXPECT_EQ(unnamed->inputs(QStringLiteral("s")).issues.size(), 2);

  auto passed = failures();
  passed->onEvent(event("validation_complete", Json::object(), QStringLiteral("pass")));
  EXPECT_TRUE(passed->inputs(QStringLiteral("s")).issues.isEmpty());
}

ReportInputs failedInputs(const QString& session) {
  ReportCollector collector;
  collector.onEvent(result("health.1.1", "gpu-node-01", "PASSED", Json{{"raw_output", "Linux 5.15.0-91-generic"}}));
  collector.onEvent(result("health.1.1", "gpu-node-02", "PASSED", Json{{"raw_output", "Linux 5.15.0-94-generic"}}));
  collector.onEvent(result("stress.gemm", "gpu-node-02", "FAILED", Json{{"error", "slow GEMM"}}));
  collector.onEvent(event("validation_complete", Json{{"fp16_tflops", 989.5}}, QStringLiteral("fail")));
  return collector.inputs(session);
}

const QDate kDay(2024, 3, 7);

TEST(CampaignReport, TheServiceWritesItWhenItCan) {
  test::CloudProcess cloud;
  CloudOrvaneApi api(cloud.baseUrl());
  api.setSessionId(QStringLiteral("report-session"));
  test::await(api.submitClusterIps({QStringLiteral("10.0.0.1")}));
  const cli::CampaignReport report =
      test::await(cli::campaignReport(api, failedInputs(QStringLiteral("report-session")), kDay));
  EXPECT_TRUE(report.fromCloud);
  EXPECT_FALSE(report.markdown.contains(QStringLiteral("*Report generated locally.*")));
  // The advisory section follows the service's text, from the run's own results.
  EXPECT_EQ(report.markdown.count(QStringLiteral("## Advisory Findings (Auto)")), 1);
  EXPECT_TRUE(report.markdown.contains(
      QStringLiteral("Kernel version mismatch detected across nodes (5.15.0-91-generic, 5.15.0-94-generic)")));
  api.dispose();
}

TEST(CampaignReport, FallsBackToTheLocalReport) {
  test::CloudProcess cloud;
  // The service does not know the session: its error is printed and the local layout used.
  CloudOrvaneApi api(cloud.baseUrl());
  api.setSessionId(QStringLiteral("never-created"));
  cli::CampaignReport report =
      test::await(cli::campaignReport(api, failedInputs(QStringLiteral("never-created")), kDay));
  EXPECT_FALSE(report.fromCloud);
  EXPECT_TRUE(report.markdown.startsWith(
      QStringLiteral("# GPU Cluster Performance & Validation Report\n\n**Session:** never-created\n")));
  EXPECT_TRUE(report.markdown.contains(QStringLiteral("| slow GEMM | gpu-node-02 | High |")));
  EXPECT_TRUE(report.markdown.contains(QStringLiteral("| FP16 Compute | 989.5 | TFLOPS | FAILED |")));
  EXPECT_TRUE(report.markdown.contains(QStringLiteral("## Advisory Findings (Auto)")));
  api.dispose();

  // Answers without a usable text: the local report; an empty text is the service's report.
  test::FakeHttpServer fake;
  const struct {
    const char* body;
    bool fromCloud;
  } answers[] = {{R"({"success": true})", false},
                 {R"({"success": false, "markdown": "# Cloud"})", false},
                 {R"({"success": true, "markdown": ""})", true}};
  for (const auto& answer : answers) {
    fake.reply("POST", "/api/v1/sessions/s/reports/generate", 200, answer.body);
    CloudOrvaneApi faked(fake.baseUrl());
    faked.setSessionId(QStringLiteral("s"));
    ReportInputs passing;
    passing.sessionLabel = QStringLiteral("s");
    report = test::await(cli::campaignReport(faked, passing, kDay));
    EXPECT_EQ(report.fromCloud, answer.fromCloud) << answer.body;
    EXPECT_EQ(report.markdown.isEmpty(), answer.fromCloud) << answer.body;
    faked.dispose();
  }
}

// A run that ended without a completion event still gets its report, INCOMPLETE and saying
// why, made locally: the service is never asked to certify it.
TEST(CampaignReport, ARunWithoutACompletionGetsTheIncompleteReport) {
  test::FakeHttpServer fake;
  fake.reply("POST", "/api/v1/sessions/s/reports/generate", 200, R"({"success": true, "markdown": "# Cloud"})");
  CloudOrvaneApi api(fake.baseUrl());
  api.setSessionId(QStringLiteral("s"));
  const struct {
    RunEnd end;
    const char* why;
  } cases[] = {
      {RunEnd{RunEndCause::streamError, QStringLiteral("connection reset")},
       "the validation stream failed: connection reset"},
      {RunEnd{RunEndCause::deadline, QStringLiteral("model sync")}, "a wait passed its deadline: model sync"},
      {RunEnd{}, "the validation stream ended without a completion event"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ReportCollector collector;
    collector.onEvent(result("health.1.1", "gpu-node-01", "PASSED"));
    const cli::CampaignReport report =
        test::await(cli::runReport(api, collector.reportInputs(QStringLiteral("s"), c.end), kDay));
    EXPECT_FALSE(report.fromCloud);
    EXPECT_TRUE(report.markdown.contains(QStringLiteral("INCOMPLETE — not certified"))) << report.markdown.toStdString();
    EXPECT_TRUE(report.markdown.contains(QString::fromUtf8(c.why))) << report.markdown.toStdString();
  }
  // With its completion, the same report is the service's.
  ReportCollector completed;
  completed.onEvent(event("validation_complete", Json::object(), QStringLiteral("pass")));
  const cli::CampaignReport report =
      test::await(cli::runReport(api, completed.reportInputs(QStringLiteral("s"), RunEnd{}), kDay));
  EXPECT_TRUE(report.fromCloud);
  EXPECT_TRUE(report.markdown.startsWith(QStringLiteral("# Cloud"))) << report.markdown.toStdString();
  api.dispose();
}

}  // namespace
}  // namespace orvane
