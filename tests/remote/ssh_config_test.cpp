#include "remote/home_dir.h"
#include "remote/ssh_config.h"

#include <QDir>
#include <QTemporaryDir>

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

const char* kConfig = R"(
# comment
User ignored-before-host
Host *.lab !db.lab
  User admin
  IdentityFile ~/.ssh/lab_key
Host *
  User ops
  Port 2200
  User second-value-ignored
Host GPU1
  Port 2300
Host spaced
  ProxyCommand ssh -W %h:%p "jump host" # kept verbatim
  Port=2400
  Compression
Host two patterns
  Port notanumber
)";

struct Case {
  const char* name;
  QString host;
  SshSettings settings;
  QString user;
  int port;
  std::optional<QString> identity;
  bool useNative;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ResolveTargetTest : public testing::TestWithParam<Case> {};

TEST_P(ResolveTargetTest, FillsDefaultsFromTheConfiguration) {
  const Case& c = GetParam();
  const auto entries = parseSshConfig(QString::fromUtf8(kConfig));
  const QString host = normalizeHost(c.host);
  const ResolvedSshTarget t = resolveTarget(c.host, c.settings, resolveConfigForHost(entries, host),
                                            QStringLiteral("/home/op"));
  EXPECT_EQ(t.host, host);
  EXPECT_EQ(t.user, c.user);
  EXPECT_EQ(t.port, c.port);
  EXPECT_EQ(t.identityFile, c.identity);
  EXPECT_EQ(t.useNative, c.useNative);
}

const auto pw = std::optional<QString>(QStringLiteral("secret"));

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveTargetTest,
    testing::Values(
        // First matching block wins per keyword; later blocks fill the rest.
        Case{"glob", QStringLiteral("gpu1.lab"), {}, QStringLiteral("admin"), 2200,
             QStringLiteral("/home/op/.ssh/lab_key"), true},
        Case{"negated", QStringLiteral("db.lab"), {}, QStringLiteral("ops"), 2200, std::nullopt, true},
        Case{"bom and quotes", QStringLiteral("\uFEFF\"db.lab\""), {}, QStringLiteral("ops"), 2200,
             std::nullopt, true},
        Case{"root is a default", QStringLiteral("gpu1.lab"), {QStringLiteral("root"), {}, 0, {}},
             QStringLiteral("admin"), 2200, QStringLiteral("/home/op/.ssh/lab_key"), true},
        Case{"given user wins", QStringLiteral("gpu1.lab"), {QStringLiteral("alice"), {}, 22, {}},
             QStringLiteral("alice"), 2200, QStringLiteral("/home/op/.ssh/lab_key"), true},
        Case{"given port wins", QStringLiteral("x"), {{}, {}, 2222, QStringLiteral("~/mine")}, QStringLiteral("ops"),
             2222, QStringLiteral("/home/op/mine"), true},
        Case{"port= and bare keyword ignored", QStringLiteral("spaced"), {}, QStringLiteral("ops"), 2200,
             std::nullopt, true},
        Case{"matched block with password stays native", QStringLiteral("x"), {{}, pw, 0, {}},
             QStringLiteral("ops"), 2200, std::nullopt, true}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(SshConfigTest, WithoutAMatchOnlyAPasswordSelectsTheLibrary) {
  const SshConfig none;
  EXPECT_FALSE(resolveTarget(QStringLiteral("n1"), {{}, pw, 0, {}}, none, std::nullopt).useNative);
  EXPECT_TRUE(resolveTarget(QStringLiteral("n1"), {{}, QString(), 0, {}}, none, std::nullopt).useNative);
  const auto t = resolveTarget(QStringLiteral("n1"), {QStringLiteral("root"), {}, 22, {}}, none, std::nullopt);
  EXPECT_EQ(t.user, QStringLiteral("root"));
  EXPECT_EQ(t.port, 22);
}

TEST(SshConfigTest, ParsesBlocksVerbatim) {
  const auto entries = parseSshConfig(QString::fromUtf8(kConfig));
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].patterns, (QStringList{QStringLiteral("*.lab"), QStringLiteral("!db.lab")}));
  EXPECT_EQ(entries[1].options.value(QStringLiteral("user")), QStringLiteral("ops"));
  EXPECT_EQ(entries[3].options.value(QStringLiteral("proxycommand")),
            QStringLiteral("ssh -W %h:%p \"jump host\" # kept verbatim"));
  EXPECT_FALSE(entries[3].options.contains(QStringLiteral("compression")));
  EXPECT_EQ(entries[4].patterns, (QStringList{QStringLiteral("two"), QStringLiteral("patterns")}));
  EXPECT_TRUE(entryMatchesHost(entries[4], QStringLiteral("two")));
  EXPECT_EQ(resolveConfigForHost({entries[4]}, QStringLiteral("two")).port, std::nullopt);  // "notanumber"
  EXPECT_TRUE(entryMatchesHost(entries[2], QStringLiteral("GPU1")));
  EXPECT_FALSE(entryMatchesHost(entries[2], QStringLiteral("gpu1")));  // case-sensitive
  EXPECT_FALSE(entryMatchesHost(entries[0], QStringLiteral("lab")));
  EXPECT_TRUE(entryMatchesHost({{QStringLiteral("gpu?")}, {}}, QStringLiteral("gpu7")));
  EXPECT_FALSE(entryMatchesHost({{QStringLiteral("gpu.1")}, {}}, QStringLiteral("gpux1")));  // "." is literal
}

TEST(HomeDirTest, SkipsASandboxContainerHomeAndExpandsTilde) {
  QTemporaryDir scratch;
  const QString container = scratch.path() + QStringLiteral("/Library/Containers/app");
  ASSERT_TRUE(QDir().mkpath(container));
  const QByteArray savedHome = qgetenv("HOME");
  qputenv("HOME", container.toUtf8());
  const auto home = resolveHomeDir();
  qputenv("HOME", savedHome);
  EXPECT_NE(home, container);

  EXPECT_EQ(expandHome(QStringLiteral("~/k"), QStringLiteral("/h")), QStringLiteral("/h/k"));
  EXPECT_EQ(expandHome(QStringLiteral("~bob/k"), QStringLiteral("/h")), QStringLiteral("~bob/k"));
  EXPECT_EQ(expandHome(QStringLiteral("~/k"), std::nullopt), QStringLiteral("~/k"));
}

}  // namespace
}  // namespace orvane
