// Replies a hostile agent or cloud could send: each must end in a clear error, never a crash
// or an unbounded buffer.
#include "clients/a2a_client.h"
#include "clients/cloud_client.h"
#include "common/errors.h"
#include "support/await.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

#include <functional>

namespace orvane {
namespace {

using test::await;

constexpr size_t kMiB = size_t(1) << 20;
// The server would gzip JSON, and Qt refuses highly compressed bodies on its own: send plain.
constexpr const char* kUncompressed = "application/octet-stream";

std::string nestedObjects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "1" + std::string(size_t(depth), '}');
}

TEST(HostileReplies, EveryClientRefusesThemWithAClearError) {
  const QString tooDeep = QStringLiteral("FormatException: JSON is nested too deeply (more than 128 levels)");
  const QString tooLarge = QStringLiteral("FormatException: Response body is too large (more than 16 MiB)");
  struct Body {
    const char* name;
    std::function<void(httplib::Response&)> fill;
    QString error;
  };
  const Body bodies[] = {
      {"1 MiB of [", [](httplib::Response& res) { res.set_content(std::string(kMiB, '['), "application/json"); },
       tooDeep},
      {"a deep object", [](httplib::Response& res) { res.set_content(nestedObjects(50000), "application/json"); },
       tooDeep},
      {"20 MiB with its length announced",
       [](httplib::Response& res) {
         res.set_content("{\"a\":\"" + std::string(20 * kMiB, 'x') + "\"}", kUncompressed);
       },
       tooLarge},
      {"20 MiB chunked, no length",
       [](httplib::Response& res) {
         res.set_chunked_content_provider(kUncompressed, [](size_t offset, httplib::DataSink& sink) {
           static const std::string chunk(kMiB, ' ');
           if (offset >= 20 * kMiB) {
             sink.done();
             return true;
           }
           return sink.write(chunk.data(), chunk.size());
         });
       },
       tooLarge},
  };

  test::FakeHttpServer server;
  CloudClient cloud{server.baseUrl()};
  A2aClient agent;
  const struct {
    const char* name;
    std::function<void()> call;
  } calls[] = {
      {"cloud GET", [&] { await(cloud.getStepConfig(QStringLiteral("s1"), QStringLiteral("health.1"))); }},
      {"cloud POST", [&] { await(cloud.pushLogs(QStringLiteral("s1"), Json::array())); }},
      {"agent card", [&] { await(agent.discover(server.baseUrl())); }},
      {"agent message/send",
       [&] { await(agent.sendMessage(server.baseUrl() + QStringLiteral("/"), Json::object(), QStringLiteral("gpu-metrics"))); }},
  };
  for (const Body& body : bodies) {
    server.onAny([&body](const httplib::Request&, httplib::Response& res) { body.fill(res); });
    for (const auto& call : calls) {
      SCOPED_TRACE(std::string(body.name) + " -> " + call.name);
      try {
        call.call();
        ADD_FAILURE() << "accepted";
      } catch (const std::exception& e) {
        EXPECT_EQ(errorText(e).toStdString(), body.error.toStdString());
      }
    }
  }
}

}  // namespace
}  // namespace orvane
