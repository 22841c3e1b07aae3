#include "common/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvane {
namespace {

using std::chrono::microseconds;

TEST(ErrorText, GivesEachErrorItsShownForm) {
  struct Case {
    std::function<void()> raise;
    QString text;
  } cases[] = {
      {[] { throw CloudException(QStringLiteral("boom"), 400); }, QStringLiteral("CloudException: boom")},
      {[] { throw A2aException(QStringLiteral("Unknown A2A error")); }, QStringLiteral("A2aException: Unknown A2A error")},
      {[] { throw StateError(QStringLiteral("No cluster IPs. Call submitClusterIps first.")); },
       QStringLiteral("Bad state: No cluster IPs. Call submitClusterIps first.")},
      {[] { throw TimeoutError(std::chrono::seconds(120)); },
       QStringLiteral("TimeoutException after 0:02:00.000000: Future not completed")},
      {[] { throw NetworkError(QStringLiteral("Connection refused")); }, QStringLiteral("Connection refused")},
      {[] { throw std::runtime_error("plain"); }, QStringLiteral("plain")},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
      FAIL() << "nothing raised";
    } catch (const std::exception& e) {
      EXPECT_EQ(errorText(e), c.text);
      EXPECT_EQ(currentErrorText(), c.text);
    }
  }
}

TEST(ErrorText, CloudExceptionKeepsMessageAndStatus) {
  const CloudException withStatus(QStringLiteral("HTTP 500"), 500);
  EXPECT_EQ(withStatus.message(), QStringLiteral("HTTP 500"));
  EXPECT_EQ(withStatus.statusCode(), 500);
  EXPECT_FALSE(CloudException(QStringLiteral("stream")).statusCode().has_value());
}

TEST(FormatDuration, PrintsHoursMinutesSecondsMicros) {
  EXPECT_EQ(formatDuration(microseconds(0)), QStringLiteral("0:00:00.000000"));
  EXPECT_EQ(formatDuration(microseconds(5'000'001)), QStringLiteral("0:00:05.000001"));
  EXPECT_EQ(formatDuration(std::chrono::minutes(20)), QStringLiteral("0:20:00.000000"));
  EXPECT_EQ(formatDuration(std::chrono::hours(26) + std::chrono::seconds(61)), QStringLiteral("26:01:01.000000"));
}

}  // namespace
}  // namespace orvane
