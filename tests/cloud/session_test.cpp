#include "cloud_process.h"

#include "clients/cloud_client.h"
#include "common/errors.h"
#include "engine/check_record.h"
#include "engine/reverse_plan.h"
#include "engine/run_metrics.h"
#include "engine/step_config.h"
#include "support/await.h"
#include "support/fake_agent.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace orvane {
namespace {

using test::await;
using test::CloudProcess;

class CloudSessionTest : public ::testing::Test {
 protected:
  Json getJson(const std::string& path) {
    auto reply = cloud.http()->Get(path);
    if (!reply) {
      ADD_FAILURE() << "no reply for " << path;
      return Json();
    }
    EXPECT_EQ(reply->status, 200) << path << ": " << reply->body;
    return Json::parse(reply->body);
  }

  CloudProcess cloud;
  CloudClient client{cloud.baseUrl()};
};

TEST_F(CloudSessionTest, SessionLifecycle) {
  const Json created = await(client.createSession("s1", {"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(created["session_id"], "s1");
  EXPECT_EQ(created["status"], "active");
  EXPECT_EQ(created["cluster_ips"], Json::parse(R"(["10.0.0.1","10.0.0.2"])"));

  const std::string seen = getJson("/api/v1/sessions/s1")["last_seen"];
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  await(client.heartbeat("s1"));
  EXPECT_GT(getJson("/api/v1/sessions/s1")["last_seen"].get<std::string>(), seen);

  await(client.cancelSession("s1"));
  EXPECT_EQ(getJson("/api/v1/sessions/s1")["status"], "cancelled");

  // A new node list replaces the old one and opens the session again.
  await(client.createSession("s1", {"10.0.0.9"}));
  const Json again = getJson("/api/v1/sessions/s1");
  EXPECT_EQ(again["status"], "active");
  EXPECT_EQ(again["cluster_ips"], Json::parse(R"(["10.0.0.9"])"));

  // What needs an existing session says so; reads of lists just come back empty.
  struct Case {
    std::function<void()> call;
    const char* message;
  } unknown[] = {
      {[&] { await(client.heartbeat("nope")); }, "Unknown session: nope"},
      {[&] { await(client.cancelSession("nope")); }, "Unknown session: nope"},
      {[&] { await(client.generateReport("nope")); }, "Unknown session: nope"},
      {[&] { await(client.fetchSummaryMetrics("nope")); }, "GET /api/v1/sessions/nope/summary_metrics failed: 404"},
  };
  for (const Case& c : unknown) {
    try {
      c.call();
      ADD_FAILURE() << c.message << ": no error";
    } catch (const CloudException& e) {
      EXPECT_EQ(e.message().toStdString(), c.message);
      EXPECT_EQ(e.statusCode(), 404);
    }
  }
  EXPECT_EQ(await(client.getSuggestions("nope")), Json::array());
  EXPECT_EQ(await(client.getPendingDiagnostics("nope")), Json::array());
  EXPECT_EQ(await(client.clearSuggestions("nope")), 0);
  // Reads never create a session.
  EXPECT_EQ(cloud.http()->Get("/api/v1/sessions/nope")->status, 404);
}

TEST_F(CloudSessionTest, StepConfigurationMatchesThePlan) {
  // Asked before any session exists, as the upload page does.
  const StepConfigResponse health = StepConfigResponse::fromJson(await(client.getStepConfig("fresh", "health.1")));
  EXPECT_EQ(health.step, QStringLiteral("health.1"));
  ASSERT_EQ(health.tests.size(), 26);
  EXPECT_EQ(health.tests.front(), QStringLiteral("health.1.1"));
  EXPECT_EQ(health.tests.back(), QStringLiteral("health.1.26"));
  EXPECT_EQ(health.tests, reversePlan().front().checkIds);

  for (const ReverseStep& step : reversePlan()) {
    const StepConfigResponse config = StepConfigResponse::fromJson(await(client.getStepConfig("fresh", step.id)));
    EXPECT_EQ(config.step, step.id);
    EXPECT_EQ(config.tests, step.checkIds) << step.id.toStdString();
  }
  try {
    await(client.getStepConfig("fresh", "R9"));
    FAIL() << "unknown step answered";
  } catch (const CloudException& e) {
    EXPECT_EQ(e.statusCode(), 404);
  }
}

Json record(const char* testId, const char* node, Json data) {
  return makeCheckRecord(QString::fromUtf8(testId), QString::fromUtf8(node), std::move(data));
}

Json passed(Json metrics) {
  return Json{{"status", "PASSED"}, {"metrics", std::move(metrics)}};
}

TEST_F(CloudSessionTest, SummaryMetricsAreThoseOfTheLatestRound) {
  await(client.createSession("m1", {"10.0.0.1", "10.0.0.2"}));
  Json summary = await(client.fetchSummaryMetrics("m1"));
  for (const char* key : {"fp16_tflops", "hbm_bw_gbps", "interconnect_bw_gbps", "nccl_bw_gbps"})
    EXPECT_TRUE(summary[key].is_null()) << key << " without any result";

  // The cloud's gauges must agree with the app's own reduction of the same records.
  const std::vector<Json> round1 = {
      record("stress.gemm", "gpu-node-01", passed({{"tflops_avg", 301.5}})),
      record("stress.gemm", "gpu-node-02", passed({{"tflops", 312.25}})),
      record("stress.hbm_bandwidth", "gpu-node-01", passed({{"bandwidth_gbps", 2950.0}})),
      record("stress.nvlink_p2p_soak", "gpu-node-01", passed({{"bus_bandwidth_gbps_avg", 410.0}})),
      record("stress.nccl_intra", "gpu-node-02",
             passed({{"bus_bandwidth_gbps", 180.5}, {"bus_bandwidth_gbps_avg", 170.0}})),
      record("inference.llama31_8b.single_node", "gpu-node-01", passed({{"tokens_per_second", 1500.0}})),
      record("stress.ecc_delta", "gpu-node-02",
             Json{{"status", "FAILED"}, {"error_message", "2 uncorrectable"}, {"metrics", {{"tflops_avg", 0}}}}),
  };
  await(client.submitStep("m1", "R4", 1, Json(round1)));
  const Json inventory{{"gpu-node-01", {{"gpus", test::FakeAgent::defaultGpus()}}},
                       {"gpu-node-02", {{"error", "collection failed"}}}};
  await(client.pushInventory("m1", inventory));

  summary = await(client.fetchSummaryMetrics("m1"));
  const Json expected = aggregateMetrics(round1);
  for (const char* key : {"fp16_tflops", "hbm_bw_gbps", "interconnect_bw_gbps", "nccl_bw_gbps", "throughput", "tflops",
                          "networkBandwidth"})
    EXPECT_EQ(summary[key], expected[key]) << key;
  EXPECT_EQ(summary["round"], 1);
  EXPECT_EQ(summary["total_checks"], 7);
  EXPECT_EQ(summary["failed_checks"], 1);
  const Json gpus = aggregateInventoryGpuMetrics(inventory);
  EXPECT_EQ(summary["gpu_count"], gpus["gpu_count"]);
  EXPECT_EQ(summary["memory_gb"], gpus["memory_gb"]);

  // A second round replaces the figures instead of mixing with the first.
  await(client.submitStep("m1", "R4", 2,
                          Json::array({record("stress.gemm", "gpu-node-01", passed({{"tflops_avg", 250.0}}))})));
  summary = await(client.fetchSummaryMetrics("m1"));
  EXPECT_EQ(summary["round"], 2);
  EXPECT_EQ(summary["fp16_tflops"], 250.0);
  EXPECT_TRUE(summary["hbm_bw_gbps"].is_null());
  EXPECT_EQ(summary["total_checks"], 1);
}

TEST_F(CloudSessionTest, BadRequestsAreRefusedAndKeepNothing) {
  await(client.createSession("b1", {}));
  await(client.pushLogs("b1", Json::array({Json{{"test_id", "health.1.1"}, {"status", "PASSED"}}})));
  const Json validEntry{{"step", "R1"},
                        {"node_id", "gpu-node-01"},
                        {"test_id", "health.1.2"},
                        {"status", "FAILED"},
                        {"error_message", "ECC error"}};
  struct Case {
    const char* path;
    std::string body;
    int status;
    const char* detail;
  } cases[] = {
      {"/api/v1/sessions", "not json", 400, "Request body is not valid JSON: "},
      {"/api/v1/sessions", "[1]", 400, "Request body must be a JSON object"},
      {"/api/v1/sessions", R"({"cluster_ips":[]})", 422, R"("session_id" must be a text)"},
      {"/api/v1/sessions", R"({"session_id":"a/b","cluster_ips":[]})", 422, R"("session_id" must be a non-empty text)"},
      {"/api/v1/sessions", R"({"session_id":"x","cluster_ips":["10.0.0.1",2]})", 422,
       R"("cluster_ips" must be a list of texts)"},
      {"/api/v1/sessions/b1/steps/R1/submit", R"({"round":"1","results":[]})", 422,
       R"("round" must be a whole number)"},
      {"/api/v1/sessions/b1/steps/R1/submit", R"({"step":"R2","round":1,"results":[]})", 422, R"("step" R2 differs)"},
      {"/api/v1/sessions/b1/steps/R1/submit", R"({"round":1,"results":[{"test_id":"a"},5]})", 422,
       "results[1] must be an object"},
      {"/api/v1/sessions/b1/steps/R1/submit", R"({"round":1,"results":[{"data":"x"}]})", 422,
       "results[0].data must be an object"},
      {"/api/v1/sessions/b1/logs", R"({"logs":[)" + validEntry.dump() + R"(,"x"]})", 422, "logs[1] must be an object"},
      {"/api/v1/sessions/b1/logs", R"({"log":[]})", 422, R"("logs" must be a list)"},
      {"/api/v1/sessions/b1/inventory", R"({"inventory":[]})", 422, R"("inventory" must be an object)"},
      {"/api/v1/sessions/b1/diagnostics/diag-1/result", R"({"result":"x"})", 422, R"("result" must be an object)"},
      {"/api/v1/sessions/b1/diagnostics/diag-404/result", R"({"result":{}})", 404,
       "Unknown diagnostic request: diag-404"},
      {"/api/v1/nowhere", "{}", 404, "Not found: POST /api/v1/nowhere"},
  };
  auto http = cloud.http();
  for (const Case& c : cases) {
    auto reply = http->Post(c.path, c.body, "application/json");
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.path << " " << c.body;
    const Json error = Json::parse(reply->body, nullptr, false);
    EXPECT_TRUE(error.is_object() && error.value("detail", "").starts_with(c.detail)) << c.body << " → " << reply->body;
  }

  // Nothing of a refused request was kept: one log entry, no submission, no suggestion.
  const Json session = Json::parse(http->Get("/api/v1/sessions/b1")->body);
  EXPECT_EQ(session["log_entries"], 1);
  EXPECT_EQ(session["submissions"], Json::array());
  EXPECT_EQ(session["pending_suggestions"], 0);
  EXPECT_EQ(http->Get("/api/v1/sessions/x")->status, 404);

  // Through the client a refusal reads as the service's reason.
  try {
    await(client.submitStep("b1", "R1", -1, Json::array()));
    FAIL() << "negative round accepted";
  } catch (const CloudException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("\"round\" must not be negative"));
    EXPECT_EQ(e.statusCode(), 422);
  }
}

TEST_F(CloudSessionTest, ConcurrentRequestsAreAllCounted) {
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      auto http = cloud.http();
      for (int i = 0; i < kEach; ++i) {
        const Json logs{{"logs", Json::array({Json{{"test_id", "health.1.1"}, {"status", "PASSED"}},
                                              Json{{"test_id", "health.1.2"}, {"status", "PASSED"}}})}};
        const Json step{{"round", t * 1000 + i}, {"results", Json::array({Json{{"test_id", "x"}, {"node", "n"}}})}};
        auto a = http->Post("/api/v1/sessions/busy/logs", logs.dump(), "application/json");
        auto b = http->Post("/api/v1/sessions/busy/steps/R1/submit", step.dump(), "application/json");
        auto c = http->Get("/api/v1/sessions/busy/summary_metrics");
        if (!a || a->status != 200 || !b || b->status != 200 || !c || c->status != 200) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  const Json session = Json::parse(cloud.http()->Get("/api/v1/sessions/busy")->body);
  EXPECT_EQ(session["log_entries"], 2 * kThreads * kEach);
  EXPECT_EQ(session["submissions"].size(), size_t(kThreads * kEach));
}

}  // namespace
}  // namespace orvane
