// Validation runs of the real engine against the real service: what the app reports is
// what the service analyses, summarises, asks to diagnose and writes into the report.
#include "cloud_process.h"

#include "clients/a2a_client.h"
#include "clients/cloud_client.h"
#include "common/clock.h"
#include "engine/diagnostic_executor.h"
#include "engine/validation_coordinator.h"
#include "support/await.h"
#include "support/fake_agent.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::CloudProcess;
using test::collect;
using test::eventually;
using test::FakeAgent;
using test::FakeReply;

bool runEventLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > limit.count()) return false;
    QEventLoop loop;
    QTimer::singleShot(10ms, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class CloudRunTest : public ::testing::Test {
 protected:
  explicit CloudRunTest(int nodes = 2) {
    for (int i = 0; i < nodes; ++i) {
      agents.push_back(std::make_unique<FakeAgent>("gpu-node-0" + std::to_string(i + 1)));
      // Measurements differ per node so that the best value is the one that must win.
      FakeAgent& agent = *agents.back();
      agent.on("container-workload", "stress.gemm", FakeReply::passed({{"tflops_avg", 300.0 + i * 7.5}}));
      agent.on("container-workload", "stress.hbm_bandwidth", FakeReply::passed({{"bandwidth_gbps", 2900.0 - i * 50}}));
      agent.on("container-workload", "stress.nvlink_p2p_soak", FakeReply::passed({{"bandwidth_gbps", 400.0 + i}}));
      agent.on("container-workload", "stress.nccl_intra", FakeReply::passed({{"bus_bandwidth_gbps", 180.0 + i}}));
    }
  }

  // One round through the coordinator, virtual time for its waits; the completion event.
  ValidationEvent runRound(const QString& session) {
    QStringList urls, hosts;
    for (const auto& agent : agents) urls << agent->url(), hosts << QStringLiteral("127.0.0.1");
    await(cloudClient.createSession(session, hosts));
    ValidationCoordinator coordinator(
        a2a, cloudClient, [] { return false; }, {}, 1, session, {}, hosts, urls, clock);
    const auto events = collect(coordinator.execute());
    coordinator.stop();
    for (const ValidationEvent& e : events)
      if (e.type == QLatin1String("cloud_warning")) ADD_FAILURE() << "cloud warning: " << e.message.toStdString();
    return events.back();
  }

  Json session(const std::string& id) { return Json::parse(cloud.http()->Get("/api/v1/sessions/" + id)->body); }

  CloudProcess cloud{{"--suggestion-delay", "0.2"}};
  VirtualClock clock;
  // Check deadlines on the real clock: virtual time would end them while the agents answer.
  A2aClient a2a{systemClock()};
  // The coordinator waits in virtual time; the report's time-out must run in real time.
  CloudClient cloudClient{cloud.baseUrl(), clock};
  CloudClient client{cloud.baseUrl()};
  std::vector<std::unique_ptr<FakeAgent>> agents;
};

TEST_F(CloudRunTest, AFailedRunIsAnalysedDiagnosedAndReported) {
  agents[1]->on("container-workload", "stress.ecc_delta", FakeReply::failed("3 uncorrectable ECC errors (Xid 48)"));
  const ValidationEvent completion = runRound("run-1");
  ASSERT_EQ(completion.type, QStringLiteral("validation_complete"));
  ASSERT_EQ(completion.status, QStringLiteral("fail"));

  // The gauges the dashboard refreshes from the service equal the run's own figures.
  const Json summary = await(client.fetchSummaryMetrics("run-1"));
  for (const char* key : {"fp16_tflops", "hbm_bw_gbps", "interconnect_bw_gbps", "nccl_bw_gbps"}) {
    ASSERT_TRUE(completion.data.contains(key)) << key;
    EXPECT_EQ(summary[key], completion.data[key]) << key;
  }
  EXPECT_EQ(summary["total_checks"], completion.data["completed_checks"]);
  EXPECT_EQ(summary["gpu_count"], 4);

  // The analysis runs when the logs arrive: one suggestion is queued at once, shown or not yet.
  const Json afterRun = session("run-1");
  EXPECT_EQ(afterRun["suggestions"].get<int>() + afterRun["pending_suggestions"].get<int>(), 1) << afterRun.dump();

  // The failure gets a suggestion the issue panel can match ("ISS-<check>-<node>").
  Json suggestions;
  ASSERT_TRUE(eventually([&] { return !(suggestions = await(client.getSuggestions("run-1"))).empty(); }));
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0]["test_id"], "stress.ecc_delta");
  EXPECT_EQ(suggestions[0]["node_id"], "gpu-node-02");
  EXPECT_EQ(suggestions[0]["category"], "gpu-memory-errors");

  // One diagnostic request for the failing node, answered by the app's executor.
  const Json pending = await(client.getPendingDiagnostics("run-1"));
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["node_id"], "gpu-node-02");
  agents[1]->on("host-check", "health.1.1",
                FakeReply::of(Json{{"status", "PASSED"}, {"raw_output", "ECC counters: 3 uncorrectable since boot"}}));
  const size_t healthChecksBefore = agents[1]->received("host-check").size();
  {
    QMap<QString, QString> nodeUrls{{"gpu-node-01", agents[0]->url()}, {"gpu-node-02", agents[1]->url()}};
    DiagnosticExecutor executor(a2a, client, nodeUrls, 50ms);
    executor.startPolling("run-1");
    ASSERT_TRUE(runEventLoopUntil([&] { return session("run-1")["diagnostics"][0]["status"] == "completed"; }));
    executor.stopPolling();
  }
  EXPECT_EQ(agents[1]->received("host-check").size(), healthChecksBefore + 1);
  EXPECT_EQ(await(client.getPendingDiagnostics("run-1")), Json::array());

  const Json report = await(client.generateReport("run-1"));
  EXPECT_EQ(report["success"], true);
  EXPECT_TRUE(report["report_id"].is_string());
  const std::string md = report["markdown"];
  EXPECT_TRUE(contains(md, "Overall validation status: **FAILED**.")) << md;
  EXPECT_TRUE(contains(md, "| R4 | Single IP Stress | 14 | 13 | 1 | FAILED |")) << md;
  EXPECT_TRUE(contains(md, "| R1 | Cluster Health Check | 52 | 52 | 0 | PASSED |")) << md;
  EXPECT_TRUE(contains(md, "| gpu-node-02 | stress.ecc_delta | R4 | 3 uncorrectable ECC errors (Xid 48) |")) << md;
  EXPECT_TRUE(contains(md, "- **gpu-node-02 / stress.ecc_delta** (GPU memory errors (ECC/XID))")) << md;
  EXPECT_TRUE(contains(md, "| gpu-node-02 | R4 | completed | PASSED: ECC counters: 3 uncorrectable since boot |"))
      << md;
  EXPECT_TRUE(contains(md, "This cluster is **NOT CERTIFIED**.")) << md;
}

class CloudSingleNodeRunTest : public CloudRunTest {
 protected:
  CloudSingleNodeRunTest() : CloudRunTest(1) {}
};

TEST_F(CloudSingleNodeRunTest, APassingRunIsCertifiedWithNothingToFix) {
  const ValidationEvent completion = runRound("run-ok");
  ASSERT_EQ(completion.status, QStringLiteral("pass"));
  // The logs were analysed on arrival and nothing was queued, so no suggestion can show later.
  const Json afterRun = session("run-ok");
  EXPECT_GT(afterRun["log_entries"].get<int>(), 0) << afterRun.dump();
  EXPECT_EQ(afterRun["suggestions"], 0) << afterRun.dump();
  EXPECT_EQ(afterRun["pending_suggestions"], 0) << afterRun.dump();
  EXPECT_EQ(await(client.getSuggestions("run-ok")), Json::array());
  EXPECT_EQ(await(client.getPendingDiagnostics("run-ok")), Json::array());
  EXPECT_EQ(session("run-ok")["submissions"].size(), 5u);

  const Json report = await(client.generateReport("run-ok"));
  const std::string md = report["markdown"];
  EXPECT_TRUE(contains(md, "Overall validation status: **PASSED**.")) << md;
  EXPECT_TRUE(contains(md, "| R5 | Network Stress (Burn-in) | 0 | 0 | 0 | PASSED |")) << md;
  EXPECT_TRUE(contains(md, "This cluster is **CERTIFIED** for production GPU workloads as of ")) << md;
  EXPECT_FALSE(contains(md, "## Issues")) << md;

  // Cancelling keeps the results but the report says so.
  await(client.cancelSession("run-ok"));
  EXPECT_TRUE(contains(await(client.generateReport("run-ok"))["markdown"].get<std::string>(),
                       "The session was cancelled by the operator."));
}

}  // namespace
}  // namespace orvane
