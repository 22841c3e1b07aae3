#include "workflow/actions/support_mail.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(SupportMailTest, ComponentsAreEncodedLikeAUriComponent) {
  EXPECT_EQ(encodeUriComponent(QStringLiteral("AZaz09-_.!~*'()")), QStringLiteral("AZaz09-_.!~*'()"));
  EXPECT_EQ(encodeUriComponent(QStringLiteral(" :/?#[]@&=+$,;%\"<>\n")),
            QStringLiteral("%20%3A%2F%3F%23%5B%5D%40%26%3D%2B%24%2C%3B%25%22%3C%3E%0A"));
  EXPECT_EQ(encodeUriComponent(QStringLiteral("— é")), QStringLiteral("%E2%80%94%20%C3%A9"));
}

TEST(SupportMailTest, TheLinkBeforeAnySessionIsExact) {
  const QString link =
      supportMailLink(QStringLiteral("support@helvo.example"), {QStringLiteral("N/A"), QStringLiteral("IDLE"), 1, 0});
  EXPECT_EQ(link, QStringLiteral("mailto:support@helvo.example?subject=Support%20Request%20%E2%80%94%20Session%20N%2FA"
                                 "&body=Session%20ID%3A%20N%2FA%0AStatus%3A%20IDLE%0ARound%3A%201%0AIssues%3A%200%0A%0A"
                                 "Please%20describe%20your%20issue%20below%3A%0A"));
  // What the launcher gets is that text, not a re-encoded one.
  EXPECT_EQ(
      supportMailUrl(QStringLiteral("support@helvo.example"), {QStringLiteral("N/A"), QStringLiteral("IDLE"), 1, 0})
          .toString(QUrl::FullyEncoded),
      link);
}

TEST(SupportMailTest, TheAddressComesFromTheEnvironmentWhenSet) {
  qunsetenv("ORVANE_SUPPORT_EMAIL");
  EXPECT_EQ(supportEmailAddress(), QStringLiteral("support@helvo.example"));
  qputenv("ORVANE_SUPPORT_EMAIL", "ops@example.org");
  EXPECT_EQ(supportEmailAddress(), QStringLiteral("ops@example.org"));
  qunsetenv("ORVANE_SUPPORT_EMAIL");
}

}  // namespace
}  // namespace orvane
