#include "common/packaged_assets.h"

#include <QFile>

#include <gtest/gtest.h>

#include <vector>

namespace orvane {
namespace {

// The resource comes from a static library: it is only there when its initialiser was
// linked into this executable.
TEST(PackagedAssets, AgentExecutablesAreEmbeddedByteForByte) {
  std::vector<const char*> names{"helvo-agent-amd64", "helvo-agent"};
#ifdef HELVO_AGENT_ARM64_PATH
  names.push_back("helvo-agent-arm64");
#endif
  for (const char* name : names) {
    QFile built(QStringLiteral(HELVO_AGENT_ASSET_DIR "/") + QLatin1String(name));
    ASSERT_TRUE(built.open(QIODevice::ReadOnly)) << name;
    const QByteArray expected = built.readAll();
    ASSERT_GT(expected.size(), 100000) << name;
    ASSERT_TRUE(
        expected.startsWith("\x7f"
                            "ELF"))
        << name;

    const std::optional<QByteArray> embedded = packagedAsset(QStringLiteral("assets/agent/") + QLatin1String(name));
    ASSERT_TRUE(embedded.has_value()) << name;
    EXPECT_TRUE(*embedded == expected) << name << ": " << embedded->size() << " bytes embedded, " << expected.size()
                                       << " built";
  }
  EXPECT_FALSE(packagedAsset(QStringLiteral("assets/agent/helvo-agent-sparc")).has_value());
}

}  // namespace
}  // namespace orvane
