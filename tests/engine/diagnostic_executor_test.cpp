#include "engine/diagnostic_executor.h"

#include "clients/a2a_client.h"
#include "clients/cloud_client.h"
#include "support/fake_agent.h"
#include "support/fake_http_server.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::FakeAgent;
using test::FakeHttpServer;
using test::FakeReply;
using test::RecordedRequest;

const std::string kPendingPath = "/api/v1/sessions/s1/diagnostics/pending";

std::string resultPath(const std::string& requestId) {
  return "/api/v1/sessions/s1/diagnostics/" + requestId + "/result";
}

void letTimePass(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until `done` holds; false when `limit` passed first.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > limit.count()) return false;
    letTimePass(5ms);
  }
  return true;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A fake cloud listing scripted pending requests and accepting every result, one agent
// for node "n1", and an executor that knows only that node.
struct Rig {
  // Before the server: its threads may still answer a fetch while the rig is torn down.
  std::mutex mutex;
  std::string pendingBody = R"({"requests":[]})";
  FakeHttpServer cloud;
  FakeAgent agent{"n1"};
  CloudClient cloudClient{cloud.baseUrl() + QStringLiteral("/")};
  A2aClient a2aClient;
  std::unique_ptr<DiagnosticExecutor> executor;

  explicit Rig(std::chrono::milliseconds interval = 20ms) {
    cloud.on("GET", kPendingPath, [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.set_content(pendingBody, "application/json");
    });
    cloud.onAny([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    executor = std::make_unique<DiagnosticExecutor>(a2aClient, cloudClient,
                                                    QMap<QString, QString>{{"n1", agent.url()}}, interval);
  }

  // Lets replies still on their way arrive, so no request is cut off with its client.
  ~Rig() { letTimePass(100ms); }

  void setPending(const Json& requests) {
    std::lock_guard lock(mutex);
    pendingBody = Json{{"requests", requests}}.dump();
  }

  std::vector<RecordedRequest> fetches() const { return matching([](auto& r) { return r.path == kPendingPath; }); }
  std::vector<RecordedRequest> posts() const { return matching([](auto& r) { return r.method == "POST"; }); }

  std::vector<RecordedRequest> matching(const std::function<bool(const RecordedRequest&)>& keep) const {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : cloud.requests())
      if (keep(r)) out.push_back(r);
    return out;
  }
};

Json request(const std::string& requestId, const std::string& nodeId) {
  return Json{{"request_id", requestId}, {"node_id", nodeId}};
}

TEST(DiagnosticExecutorTest, PostsTheOutcomeOfEachRequestWithKeysInOrder) {
  FakeReply noData;
  noData.data = nullptr;
  noData.text = "ok";
  FakeReply serverError;
  serverError.httpStatus = 500;
  struct Case {
    const char* name;
    std::string nodeId;
    FakeReply reply;
    size_t agentCallsPerResult;
    const char* result;
    const char* logLine;
  } cases[] = {
      {"agent data follows", "n1", FakeReply::of(Json{{"checks", {{"cpu", "ok"}}}, {"duration_s", 1.5}}), 1,
       R"({"node_id":"n1","status":"completed","checks":{"cpu":"ok"},"duration_s":1.5})",
       "[diagnostic_executor] completed r1 for n1\n"},
      {"agent data replaces in place", "n1",
       FakeReply::of(Json{{"duration_s", 2}, {"status", "FAILED"}, {"node_id", "gpu-7"}}), 1,
       R"({"node_id":"gpu-7","status":"FAILED","duration_s":2})", "[diagnostic_executor] completed r1 for n1\n"},
      {"reply without data part", "n1", noData, 1, R"({"node_id":"n1","status":"completed"})",
       "[diagnostic_executor] completed r1 for n1\n"},
      {"unknown node", "ghost", FakeReply::passed(), 0,
       R"({"node_id":"ghost","status":"error","error":"No worker URL mapped for node ghost"})",
       "[diagnostic_executor] no worker URL for node ghost\n"},
      {"agent failure", "n1", serverError, 1,
       R"({"node_id":"n1","status":"error","error":"A2aException: message/send failed: 500"})",
       "[diagnostic_executor] error executing r1: A2aException: message/send failed: 500\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.agent.on("host-check", "health.1.1", c.reply);
    rig.setPending(Json::array({request("r1", c.nodeId)}));
    testing::internal::CaptureStderr();
    rig.executor->startPolling("s1");
    const bool posted = runUntil([&] { return !rig.posts().empty(); });
    rig.executor->stopPolling();
    // The request stays listed, so it may have started again before the stop; let that end.
    const bool settled =
        runUntil([&] { return rig.agent.received().size() == rig.posts().size() * c.agentCallsPerResult; });
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(posted);
    EXPECT_TRUE(settled);

    const auto posts = rig.posts();
    const auto agentCalls = rig.agent.received();
    for (const RecordedRequest& post : posts) {
      EXPECT_EQ(post.path, resultPath("r1"));
      EXPECT_EQ(post.body, std::string(R"({"result":)") + c.result + "}");
    }
    for (const Json& call : agentCalls)
      EXPECT_EQ(call.dump(), R"({"skill":"host-check","test_id":"health.1.1","node_id":"n1"})");
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
  }
}

TEST(DiagnosticExecutorTest, ARequestRunsOnceAtATimeAndAgainWhenStillListedAfterwards) {
  // What had happened when each result arrived.
  struct Snapshot {
    size_t agentCalls;
    size_t fetches;
  };
  std::mutex mutex;
  std::vector<Snapshot> snapshots;
  Rig rig;
  FakeReply slow = FakeReply::passed();
  slow.delayMs = 300;
  rig.agent.on("host-check", "health.1.1", slow);
  rig.setPending(Json::array({request("r1", "n1"), request("r2", "n1")}));
  for (const std::string id : {"r1", "r2"})
    rig.cloud.on("POST", resultPath(id), [&](const httplib::Request&, httplib::Response& res) {
      const Snapshot now{rig.agent.received().size(), rig.fetches().size()};
      std::lock_guard lock(mutex);
      snapshots.push_back(now);
      res.set_content("{}", "application/json");
    });

  rig.executor->startPolling("s1");
  const bool rerun = runUntil([&] {
    std::lock_guard lock(mutex);
    return snapshots.size() >= 4;
  });
  rig.executor->stopPolling();
  ASSERT_TRUE(rerun) << "both requests should have run twice";
  ASSERT_TRUE(runUntil([&] {
    std::lock_guard lock(mutex);
    return snapshots.size() == rig.agent.received().size();
  }));

  std::lock_guard lock(mutex);
  // Both ran side by side, each once, while the list was fetched again and again.
  EXPECT_EQ(snapshots[0].agentCalls, 2u);
  EXPECT_GE(snapshots[0].fetches, 3u);
  // Later: at most one execution per id in flight beside those already posted.
  for (size_t k = 0; k < snapshots.size(); ++k) EXPECT_LE(snapshots[k].agentCalls, k + 2) << "result " << k;
}

TEST(DiagnosticExecutorTest, RequestsWithoutUsableIdAreSkippedAndTheOthersRun) {
  Rig rig;
  rig.setPending(Json::array({Json{{"node_id", "n1"}}, request("", "n1"), Json{{"request_id", nullptr}}, 42,
                              Json{{"request_id", 7}, {"node_id", "n1"}}, request("r2", "n1")}));
  testing::internal::CaptureStderr();
  rig.executor->startPolling("s1");
  const bool posted = runUntil([&] { return !rig.posts().empty(); });
  rig.executor->stopPolling();
  letTimePass(100ms);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(posted);

  for (const RecordedRequest& post : rig.posts()) EXPECT_EQ(post.path, resultPath("r2"));
  EXPECT_EQ(rig.agent.received().size(), rig.posts().size());
  // The object without an id and the one with a numeric id are malformed, not silently dropped.
  EXPECT_GE(countOf(log, "[diagnostic_executor] poll error: FormatException: "), 2u) << log;
}

TEST(DiagnosticExecutorTest, StartingTwiceKeepsOnePollGoing) {
  Rig rig(50ms);
  testing::internal::CaptureStderr();
  rig.executor->startPolling("s1");
  rig.executor->startPolling("s2");
  EXPECT_TRUE(rig.executor->isPolling());
  letTimePass(500ms);
  rig.executor->stopPolling();
  EXPECT_FALSE(rig.executor->isPolling());
  letTimePass(50ms);
  const std::string log = testing::internal::GetCapturedStderr();

  const auto fetches = rig.fetches();
  // One 50 ms timer fetches about 10 times in 500 ms; two would fetch about 20 times.
  EXPECT_GE(fetches.size(), 3u);
  EXPECT_LE(fetches.size(), 12u);
  for (const RecordedRequest& fetch : fetches) EXPECT_EQ(fetch.path, kPendingPath);
  EXPECT_EQ(countOf(log, "[diagnostic_executor] started polling for session "), 1u) << log;
  EXPECT_EQ(countOf(log, "[diagnostic_executor] started polling for session s1\n"), 1u) << log;
  EXPECT_EQ(countOf(log, "[diagnostic_executor] stopped polling\n"), 1u) << log;
}

TEST(DiagnosticExecutorTest, PollErrorsDoNotStopLaterTicks) {
  std::atomic<int> fetches = 0;
  Rig rig;
  rig.cloud.on("GET", kPendingPath, [&](const httplib::Request&, httplib::Response& res) {
    if (++fetches <= 3) {
      res.status = 500;
      res.set_content(R"({"detail":"down"})", "application/json");
    } else {
      res.set_content(R"({"requests":[{"request_id":"r1","node_id":"n1"}]})", "application/json");
    }
  });
  testing::internal::CaptureStderr();
  rig.executor->startPolling("s1");
  const bool posted = runUntil([&] { return !rig.posts().empty(); });
  rig.executor->stopPolling();
  letTimePass(100ms);
  const std::string log = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(posted);
  EXPECT_EQ(rig.posts().front().path, resultPath("r1"));
  EXPECT_EQ(countOf(log, "[diagnostic_executor] poll error: CloudException: "), 3u) << log;
}

TEST(DiagnosticExecutorTest, StopEndsFetchingButARunningExecutionStillPosts) {
  Rig rig;
  FakeReply slow = FakeReply::passed();
  slow.delayMs = 300;
  rig.agent.on("host-check", "health.1.1", slow);
  rig.setPending(Json::array({request("r1", "n1")}));
  rig.executor->startPolling("s1");
  ASSERT_TRUE(runUntil([&] { return rig.agent.received().size() == 1; }));
  rig.executor->stopPolling();

  ASSERT_TRUE(runUntil([&] { return !rig.posts().empty(); }));
  EXPECT_EQ(rig.posts().front().body, R"({"result":{"node_id":"n1","status":"PASSED","metrics":{}}})");
  const size_t fetchesAfterStop = rig.fetches().size();
  letTimePass(300ms);
  EXPECT_EQ(rig.fetches().size(), fetchesAfterStop);
  EXPECT_EQ(rig.agent.received().size(), 1u);
  EXPECT_EQ(rig.posts().size(), 1u);
}

TEST(DiagnosticExecutorTest, DestroyedWhileExecutingLeavesTheRequestAlone) {
  Rig rig;
  FakeReply slow = FakeReply::passed();
  slow.delayMs = 200;
  rig.agent.on("host-check", "health.1.1", slow);
  rig.setPending(Json::array({request("r1", "n1")}));
  rig.executor->startPolling("s1");
  ASSERT_TRUE(runUntil([&] { return rig.agent.received().size() == 1; }));
  rig.executor.reset();

  // The agent answers after the executor is gone; nothing may touch it or post.
  letTimePass(500ms);
  EXPECT_TRUE(rig.posts().empty());
  EXPECT_EQ(rig.agent.received().size(), 1u);
}

// `--check-timeout` bounds a diagnostic as it bounds every other check: the request fails with
// the usual time-out text instead of waiting the ten-minute host-check deadline.
TEST(DiagnosticExecutorTest, AnUnansweredRequestFailsAtTheCheckTimeout) {
  Rig rig;
  rig.agent.on("host-check", "health.1.1", FakeReply::never());
  rig.executor->setCheckTimeout(300ms);
  rig.setPending(Json::array({request("r1", "n1")}));
  QElapsedTimer elapsed;
  elapsed.start();
  rig.executor->startPolling("s1");
  ASSERT_TRUE(runUntil([&] { return !rig.posts().empty(); }));
  rig.executor->stopPolling();
  EXPECT_GE(elapsed.elapsed(), 300);
  EXPECT_EQ(rig.posts().front().body,
            R"({"result":{"node_id":"n1","status":"error","error":"check timed out after 0.3 s"}})");
}

}  // namespace
}  // namespace orvane
