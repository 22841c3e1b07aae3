#include "clients/cloud_client.h"
#include "common/errors.h"
#include "support/await.h"
#include "support/fake_http_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

namespace orvane {
namespace {

using test::await;
using test::FakeHttpServer;

class CloudClientTest : public ::testing::Test {
 protected:
  FakeHttpServer server;
  CloudClient client{server.baseUrl() + QStringLiteral("/")};
};

TEST_F(CloudClientTest, EveryEndpointSendsItsMethodPathAndBody) {
  server.onAny([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"suggestions":[{"test_id":"t"}],"requests":[],"inserted":3,"cleared":2})", "application/json");
  });
  const Json results = Json::parse(R"([{"test_id":"health.1.1","node":"gpu-node-01","data":{}}])");
  struct Case {
    std::function<void()> call;
    const char* method;
    const char* path;
    const char* body;  // nullptr: no body expected
  } cases[] = {
      {[&] { await(client.createSession("s1", {"10.0.0.1", "10.0.0.2"})); }, "POST", "/api/v1/sessions",
       R"({"session_id":"s1","cluster_ips":["10.0.0.1","10.0.0.2"]})"},
      {[&] { await(client.heartbeat("s1")); }, "POST", "/api/v1/sessions/s1/heartbeat", "{}"},
      {[&] { await(client.cancelSession("s1")); }, "POST", "/api/v1/sessions/s1/cancel", "{}"},
      {[&] { await(client.getStepConfig("s1", "health.1")); }, "GET", "/api/v1/sessions/s1/steps/health.1/config",
       nullptr},
      {[&] { await(client.submitStep("s1", "R1", 2, results)); }, "POST", "/api/v1/sessions/s1/steps/R1/submit",
       R"({"step":"R1","round":2,"results":[{"test_id":"health.1.1","node":"gpu-node-01","data":{}}]})"},
      {[&] { EXPECT_EQ(await(client.pushLogs("s1", Json::array({Json{{"step", "R1"}}}))), 3); }, "POST",
       "/api/v1/sessions/s1/logs", R"({"logs":[{"step":"R1"}]})"},
      {[&] { await(client.pushInventory("s1", Json{{"gpu-node-01", {{"gpus", Json::array()}}}})); }, "POST",
       "/api/v1/sessions/s1/inventory", R"({"inventory":{"gpu-node-01":{"gpus":[]}}})"},
      {[&] { await(client.fetchSummaryMetrics("s1")); }, "GET", "/api/v1/sessions/s1/summary_metrics", nullptr},
      {[&] { EXPECT_EQ(await(client.getSuggestions("s1")).size(), 1u); }, "GET", "/api/v1/sessions/s1/suggestions",
       nullptr},
      {[&] { EXPECT_EQ(await(client.clearSuggestions("s1")), 2); }, "DELETE", "/api/v1/sessions/s1/suggestions",
       nullptr},
      {[&] { await(client.generateReport("s1")); }, "POST", "/api/v1/sessions/s1/reports/generate", "{}"},
      {[&] { await(client.getPendingDiagnostics("s1")); }, "GET", "/api/v1/sessions/s1/diagnostics/pending", nullptr},
      {[&] { await(client.submitDiagnosticResult("s1", "r9", Json{{"node_id", "gpu-node-01"}, {"status", "error"}})); },
       "POST", "/api/v1/sessions/s1/diagnostics/r9/result", R"({"result":{"node_id":"gpu-node-01","status":"error"}})"},
      {[&] { await(client.getContainerStatus()); }, "GET", "/api/v1/container/status", nullptr},
      {[&] { await(client.getContainerInfo("nvidia")); }, "GET", "/api/v1/container/nvidia/status", nullptr},
      {[&] { await(client.startContainerSync("nvidia")); }, "POST", "/api/v1/container/nvidia/sync", "{}"},
      {[&] { await(client.listModelFiles("llama31_8b")); }, "GET", "/api/v1/model/llama31_8b/files", nullptr},
      {[&] { await(client.startModelSync("llama31_8b")); }, "POST", "/api/v1/model/llama31_8b/sync", "{}"},
      {[&] { await(client.getModelStatus("llama31_8b")); }, "GET", "/api/v1/model/llama31_8b/status", nullptr},
  };
  for (const Case& c : cases) {
    c.call();
    const auto request = server.lastRequest();
    EXPECT_EQ(request.method, c.method) << c.path;
    EXPECT_EQ(request.path, c.path);
    if (c.body) {
      EXPECT_EQ(request.body, c.body) << c.path;
      EXPECT_EQ(request.header("Content-Type"), "application/json") << c.path;
    } else {
      EXPECT_TRUE(request.body.empty()) << c.path;
    }
  }
}

TEST_F(CloudClientTest, PostFailureTakesTextDetailElseHttpStatus) {
  struct Case {
    int status;
    const char* body;
    const char* contentType;
    const char* message;
  } cases[] = {
      {201, R"({"ok":true})", "application/json", "HTTP 201"},
      {422, R"({"detail":[{"loc":["body"],"msg":"field required"}]})", "application/json", "HTTP 422"},
      {400, R"({"detail":"Session already exists"})", "application/json", "Session already exists"},
      {500, "<html><body>Internal Server Error</body></html>", "text/html", "HTTP 500"},
      {503, R"(["detail"])", "application/json", "HTTP 503"},
  };
  for (const Case& c : cases) {
    server.reply("POST", "/api/v1/sessions/s1/cancel", c.status, c.body, c.contentType);
    try {
      await(client.cancelSession("s1"));
      ADD_FAILURE() << "status " << c.status << " did not raise";
    } catch (const CloudException& e) {
      EXPECT_EQ(e.message(), QLatin1String(c.message));
      EXPECT_EQ(e.statusCode(), c.status);
      EXPECT_EQ(errorText(e), QStringLiteral("CloudException: ") + QLatin1String(c.message));
    }
  }
}

TEST_F(CloudClientTest, GetFailureNamesPathAndStatusOnly) {
  server.reply("GET", "/api/v1/sessions/s1/summary_metrics", 500, R"({"detail":"ignored"})");
  try {
    await(client.fetchSummaryMetrics("s1"));
    FAIL() << "no error";
  } catch (const CloudException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("GET /api/v1/sessions/s1/summary_metrics failed: 500"));
    EXPECT_EQ(e.statusCode(), 500);
  }
  // Unscripted path: the fake answers 404.
  EXPECT_THROW(await(client.getContainerStatus()), CloudException);
}

TEST_F(CloudClientTest, ReplyShapes) {
  server.reply("GET", "/api/v1/sessions/s1/suggestions", 200, "{}");
  EXPECT_EQ(await(client.getSuggestions("s1")), Json::array());
  server.reply("POST", "/api/v1/sessions/s1/logs", 200, "{}");
  EXPECT_EQ(await(client.pushLogs("s1", Json::array())), 0);
  server.reply("DELETE", "/api/v1/sessions/s1/suggestions", 500, R"({"detail":"x"})");
  EXPECT_EQ(await(client.clearSuggestions("s1")), 0);

  // 200 with something other than a JSON object is a decoding error, not a result.
  for (const char* body : {"[1,2]", "not json", ""}) {
    server.reply("GET", "/api/v1/container/status", 200, body);
    EXPECT_THROW(await(client.getContainerStatus()), FormatError) << body;
  }
  server.reply("GET", "/api/v1/sessions/s1/suggestions", 200, R"({"suggestions":"none"})");
  EXPECT_THROW(await(client.getSuggestions("s1")), FormatError);
}

TEST(CloudClient, TransportFailuresAreNotCloudExceptions) {
  int freePort;
  {
    FakeHttpServer probe;
    freePort = probe.port();
  }
  CloudClient refused(QStringLiteral("http://127.0.0.1:%1").arg(freePort));
  EXPECT_THROW(await(refused.getContainerStatus()), NetworkError);

  FakeHttpServer server;
  CloudClient closed(server.baseUrl());
  closed.close();
  EXPECT_THROW(await(closed.getContainerStatus()), NetworkError);
  EXPECT_TRUE(server.requests().empty());
}

TEST(CloudClient, ReportGenerationGivesUpAfter120Seconds) {
  FakeHttpServer server;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.on("POST", "/api/v1/sessions/s1/reports/generate", [released](const httplib::Request&, httplib::Response& res) {
    released.wait_for(std::chrono::seconds(10));
    res.set_content("{}", "application/json");
  });
  VirtualClock clock;
  CloudClient client(server.baseUrl(), clock);
  try {
    await(client.generateReport("s1"));
    FAIL() << "no time-out";
  } catch (const TimeoutError& e) {
    EXPECT_EQ(errorText(e), QStringLiteral("TimeoutException after 0:02:00.000000: Future not completed"));
  }
  EXPECT_EQ(clock.now(), Millis(120000));
  release.set_value();
}

TEST(CloudClient, BaseUrlSetting) {
  qputenv("ORVANE_CLOUD_URL", "https://cloud.example.test");
  EXPECT_EQ(defaultCloudBaseUrl(), QStringLiteral("https://cloud.example.test"));
  qunsetenv("ORVANE_CLOUD_URL");
  EXPECT_EQ(defaultCloudBaseUrl(), QStringLiteral("http://127.0.0.1:8470"));
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// The idle limit is Qt's transfer time-out (real time), so these run with a short one.
TEST(CloudIdleLimit, AStalledRequestOrDownloadFailsAtItsLimitNamingWhatStalled) {
  constexpr Millis kLimit{300};
  QTemporaryDir dir;
  const QString tar = dir.filePath("c.tar");
  const std::string body(64 * 1024, 'x');
  const struct {
    const char* label;
    std::function<void(FakeHttpServer&)> script;
    std::function<void(CloudClient&)> call;
    const char* error;
  } cases[] = {
      {"GET without an answer", [](FakeHttpServer& s) { s.hang("GET", "/api/v1/container/status"); },
       [](CloudClient& c) { await(c.getContainerStatus()); },
       "cloud request GET /api/v1/container/status got no reply for 0.3 s"},
      {"POST without an answer", [](FakeHttpServer& s) { s.hang("POST", "/api/v1/sessions/s1/heartbeat"); },
       [](CloudClient& c) { await(c.heartbeat("s1")); },
       "cloud request POST /api/v1/sessions/s1/heartbeat got no reply for 0.3 s"},
      {"tar download without headers", [](FakeHttpServer& s) { s.hang("GET", "/api/v1/container/c/download"); },
       [&](CloudClient& c) { await(c.downloadContainerTarToFile("c", tar)); },
       "CloudException: Streaming download for container c failed: download of /api/v1/container/c/download "
       "stalled: no data for 0.3 s"},
      {"tar download stalling midway",
       [&](FakeHttpServer& s) { s.replyThenStall("GET", "/api/v1/container/c/download", body, 1000); },
       [&](CloudClient& c) { await(c.downloadContainerTarToFile("c", tar)); },
       "CloudException: Streaming download for container c failed: download of /api/v1/container/c/download "
       "stalled: no data for 0.3 s"},
      {"model file stalling midway",
       [&](FakeHttpServer& s) { s.replyThenStall("GET", "/api/v1/model/m/files/w.bin", body, 1000); },
       [](CloudClient& c) { test::collect(c.streamModelFile("m", "w.bin")); },
       "download of /api/v1/model/m/files/w.bin stalled: no data for 0.3 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeHttpServer server;
    c.script(server);
    CloudClient client(server.baseUrl());
    client.setIdleLimit(kLimit);
    QElapsedTimer elapsed;
    elapsed.start();
    try {
      c.call(client);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(errorText(e), QString::fromUtf8(c.error));
    }
    // Qt runs the transfer timer as a coarse timer: it may fire up to 5 % early.
    EXPECT_GE(elapsed.elapsed(), kLimit.count() * 95 / 100);
    EXPECT_LT(elapsed.elapsed(), 10000);
    EXPECT_FALSE(QFile::exists(tar + ".part"));
  }
}

// Idle, not total: a download that keeps sending outlasts the limit many times over.
TEST(CloudIdleLimit, DataArrivingInTimeKeepsADownloadAlive) {
  FakeHttpServer server;
  server.on("GET", "/api/v1/model/m/files/w.bin", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 10) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      sink.write("x", 1);
      return true;
    });
  });
  CloudClient client(server.baseUrl());
  client.setIdleLimit(Millis(300));
  QByteArray all;
  for (const QByteArray& chunk : test::collect(client.streamModelFile("m", "w.bin"))) all += chunk;
  EXPECT_EQ(all, QByteArray(10, 'x'));
}

}  // namespace
}  // namespace orvane
