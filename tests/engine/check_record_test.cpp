#include "engine/check_record.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(CheckRecord, StatusDefaultsAndPassRule) {
  struct Case {
    const char* data;
    const char* status;
    bool passes;
  } cases[] = {
      {R"({})", "PASSED", true},
      {R"({"status":null})", "PASSED", true},
      {R"({"status":"PASSED"})", "PASSED", true},
      {R"({"status":"SKIPPED"})", "SKIPPED", true},
      {R"({"status":"WARN"})", "WARN", false},
      {R"({"status":"ERROR"})", "ERROR", false},
      {R"({"status":"FAILED"})", "FAILED", false},
  };
  for (const Case& c : cases) {
    const Json data = Json::parse(c.data);
    EXPECT_EQ(checkStatus(data), QLatin1String(c.status)) << c.data;
    EXPECT_EQ(checkPassed(data), c.passes) << c.data;
  }
}

TEST(CheckRecord, ErrorTextTakesTheFirstNonEmptySource) {
  struct Case {
    const char* data;
    const char* error;
  } cases[] = {
      {R"({"error_message":"em","error":"e","metrics":{"detail":"d"}})", "em"},
      {R"({"error":"e","metrics":{"detail":"d"}})", "e"},
      {R"({"error_message":"","metrics":{"detail":"d"}})", "d"},
      {R"({"metrics":{"detail":"d"}})", "d"},
      {R"({"error_message":"","error":null,"metrics":{}})", ""},
      {R"({})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(checkErrorText(Json::parse(c.data)), QLatin1String(c.error)) << c.data;
}

TEST(CheckRecord, OutputAndMetricsFallbacks) {
  EXPECT_EQ(checkRawOutput(Json::parse(R"({"raw_output":"r","stdout":"s"})")), QStringLiteral("r"));
  EXPECT_EQ(checkRawOutput(Json::parse(R"({"stdout":"s"})")), QStringLiteral("s"));
  EXPECT_EQ(checkRawOutput(Json::object()), QString());
  EXPECT_EQ(checkMetrics(Json::parse(R"({"metrics":{"a":1}})")), Json::parse(R"({"a":1})"));
  EXPECT_EQ(checkMetrics(Json::parse(R"({"metrics":"oops"})")), Json::object());

  const Json record = makeCheckRecord("health.1.1", "gpu-node-01", Json{{"status", "PASSED"}});
  EXPECT_EQ(toBytes(record), QByteArray(R"({"test_id":"health.1.1","node":"gpu-node-01","data":{"status":"PASSED"}})"));
  EXPECT_EQ(recordNode(record), QStringLiteral("gpu-node-01"));
  EXPECT_EQ(recordTestId(record), QStringLiteral("health.1.1"));
}

}  // namespace
}  // namespace orvane
