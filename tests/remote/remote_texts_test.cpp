// Argument lists, remote scripts and their readers, and the debug log file rules.
#include "remote/agent_scripts.h"
#include "remote/debug_log.h"
#include "remote/native_ssh.h"

#include <QFile>
#include <QTemporaryDir>

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace orvane {
namespace {

ResolvedSshTarget target(int port, QString user, std::optional<QString> identity = {}) {
  return {QStringLiteral("n1"), port, std::move(user), std::nullopt, std::move(identity), true};
}

TEST(NativeArgsTest, SshAndScpArgumentsInTheirOrder) {
  EXPECT_EQ(nativeSshBaseArgs(target(2222, QStringLiteral("ops"), QStringLiteral("/k")), Millis(500),
                              QStringLiteral("/h/.ssh/config")),
            QStringList({"-F", "/h/.ssh/config", "-o", "BatchMode=yes", "-o", "ConnectTimeout=1", "-o",
                         "StrictHostKeyChecking=accept-new", "-p", "2222", "-i", "/k", "-l", "ops"}));
  EXPECT_EQ(nativeSshBaseArgs(target(0, {}), Millis(28800LL * 1000), std::nullopt),
            QStringList({"-o", "BatchMode=yes", "-o", "ConnectTimeout=300", "-o", "StrictHostKeyChecking=accept-new"}));
  EXPECT_EQ(nativeSshBaseArgs(target(22, {}), Millis(10999), std::nullopt).mid(3),
            QStringList({"ConnectTimeout=10", "-o", "StrictHostKeyChecking=accept-new", "-p", "22"}));
  EXPECT_EQ(nativeScpArgs(target(2222, QStringLiteral("ops")), QStringLiteral("/t/helvo-agent"), Millis(30000),
                          std::nullopt)
                .mid(6),
            QStringList({"-P", "2222", "/t/helvo-agent", "ops@n1:/tmp/helvo-agent-upload"}));
  EXPECT_EQ(nativeScpArgs(target(0, {}), QStringLiteral("/f"), Millis(30000), std::nullopt).last(),
            QStringLiteral("n1:/tmp/helvo-agent-upload"));
}

TEST(NativeArgsTest, RetryOnlyForNameResolutionFailures) {
  EXPECT_TRUE(shouldRetryInShell(QStringLiteral("ssh: Could not resolve hostname x: Name or service not known"), {}));
  EXPECT_TRUE(shouldRetryInShell({}, QStringLiteral("nodename nor servname provided, or not known")));
  EXPECT_FALSE(shouldRetryInShell(QStringLiteral("Permission denied (publickey)."), {}));
}

TEST(RemoteScriptsTest, StreamWriteLandsUnderItsNameOnlyWhenComplete) {
  EXPECT_EQ(remoteWriteStreamCommand(QStringLiteral("/a/b c/d/model's.bin")),
            QStringLiteral("set -e; mkdir -p '/a/b c/d'; rm -f '/a/b c/d/model'\\''s.bin.partial'; "
                           "cat > '/a/b c/d/model'\\''s.bin.partial'; "
                           "mv '/a/b c/d/model'\\''s.bin.partial' '/a/b c/d/model'\\''s.bin'"));
}

TEST(RemoteScriptsTest, ImageLoadAndVerification) {
  EXPECT_EQ(loadDockerImageCommand(QStringLiteral("/tmp/orvane-nvidia.tar"), QStringLiteral("helvo/orvane:nvidia")),
            QStringLiteral("set -e; ((docker load -i '/tmp/orvane-nvidia.tar') || (sudo -n docker load -i "
                           "'/tmp/orvane-nvidia.tar')); if ! ((docker image inspect 'helvo/orvane:nvidia' >/dev/null "
                           "2>&1) || (sudo -n docker image inspect 'helvo/orvane:nvidia' >/dev/null 2>&1)); then echo "
                           "\"EXPECTED_IMAGE_MISSING: helvo/orvane:nvidia\"; exit 1; fi; rm -f '/tmp/orvane-nvidia.tar'"));
  EXPECT_EQ(loadDockerImageCommand(QStringLiteral("/tmp/x.tar"), QString()),
            QStringLiteral("set -e; ((docker load -i '/tmp/x.tar') || (sudo -n docker load -i '/tmp/x.tar')); "
                           "rm -f '/tmp/x.tar'"));
}

TEST(RemoteScriptsTest, StartScriptPrefersTheHomeInstallAndWaitsForHealth) {
  const QString script = startAgentScript(QStringLiteral("gpu-node-03"), 9200);
  EXPECT_TRUE(script.startsWith(QStringLiteral("(pkill -x helvo-agent 2>/dev/null || true); "
                                               "AGENT_BIN=\"${HOME:-/tmp}/.helvo-agent/helvo-agent\"; ")));
  EXPECT_TRUE(script.contains(QStringLiteral(
      "NODE_ID=gpu-node-03 A2A_PORT=9200 EXTERNAL_A2A_PORT=9200 HELVO_VENDOR=$HELVO_VENDOR setsid \"$AGENT_BIN\" > "
      "/tmp/helvo-agent.log 2>&1 < /dev/null & for i in 1 2 3 4 5 6 7 8 9 10 11 12; do if curl -sf "
      "http://localhost:9200/health 2>/dev/null; then exit 0; fi; sleep 1; done; echo \"AGENT_NOT_RESPONDING\"")));
  EXPECT_TRUE(script.endsWith(
      QStringLiteral("echo \"LOG_TAIL\"; tail -n 40 /tmp/helvo-agent.log 2>/dev/null || echo \"NO_AGENT_LOG\"")));
}

TEST(RemoteScriptsTest, StartFailureSummaries) {
  struct Row {
    QString err, out;
    std::optional<QString> fallback;
    QString expected;
  };
  const Row rows[] = {
      {{}, QStringLiteral("ModuleNotFoundError: No module named 'worker.skills.validate'"), std::nullopt,
       QStringLiteral("stale helvo-agent binary detected on the node. The uploaded agent is still importing removed "
                      "module `worker.skills.validate`. Restart or rebuild the GUI you are running if needed, then "
                      "run Deploy Agents again so the current `gui/assets/agent` binary is uploaded.")},
      {QStringLiteral("/x/helvo-agent: 1: Syntax error: \"(\" unexpected"), {}, QStringLiteral("boom"),
       QStringLiteral("the deployed helvo-agent binary is not runnable (wrong architecture or corrupted upload). Run "
                      "Deploy Agents again with the correct agent binary for this node.")},
      {{}, QStringLiteral("AGENT_BINARY_MISSING\nAGENT_NOT_RESPONDING"), std::nullopt,
       QStringLiteral("helvo-agent is missing on the node. Run Deploy Agents before starting workers.")},
      {QStringLiteral("err"), QStringLiteral("AGENT_NOT_RESPONDING\nPROCESS_SNAPSHOT"), QStringLiteral("fallback"),
       QStringLiteral("fallback")},
      {QStringLiteral("err"), QStringLiteral("out"), std::nullopt, QStringLiteral("err")},
      {{}, QStringLiteral("AGENT_NOT_RESPONDING\nLOG_TAIL"), std::nullopt,
       QStringLiteral("AGENT_NOT_RESPONDING\nLOG_TAIL")},
      {{}, {}, std::nullopt, QStringLiteral("unknown error")},
  };
  for (const Row& row : rows)
    EXPECT_EQ(summarizeStartAgentFailure(row.err, row.out, row.fallback), row.expected) << row.expected.toStdString();
}

TEST(RemoteScriptsTest, VendorAndArchitectureNames) {
  EXPECT_EQ(normalizeVendor(QStringLiteral("  NVIDIA\n")), QStringLiteral("nvidia"));
  EXPECT_EQ(normalizeVendor(QStringLiteral("Amd")), QStringLiteral("amd"));
  EXPECT_EQ(normalizeVendor(QString()), QStringLiteral("unknown"));
  EXPECT_EQ(normalizeVendor(QStringLiteral("intel")), QStringLiteral("unknown"));
  EXPECT_EQ(mapArchitecture(QStringLiteral("x86_64")), QStringLiteral("amd64"));
  EXPECT_EQ(mapArchitecture(QStringLiteral("aarch64")), QStringLiteral("arm64"));
  EXPECT_EQ(mapArchitecture(QStringLiteral("arm64")), QStringLiteral("arm64"));
  EXPECT_EQ(mapArchitecture(QStringLiteral("riscv64")), QStringLiteral("riscv64"));
}

TEST(DebugLogTest, CreatesPrivateFilesAppendsAndNeverFollowsALink) {
  QTemporaryDir dir;
  const QByteArray log = (dir.path() + QStringLiteral("/ssh.log")).toUtf8();
  appendDebugBlock(log.constData(), "one\n");
  appendDebugBlock(log.constData(), "two\n");
  QFile file(QString::fromUtf8(log));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("one\ntwo\n"));
  struct stat st {};
  ASSERT_EQ(::stat(log.constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A planted link must not redirect the log into another file.
  const QString victim = dir.path() + QStringLiteral("/victim");
  QFile v(victim);
  ASSERT_TRUE(v.open(QIODevice::WriteOnly));
  v.write("keep");
  v.close();
  const QByteArray link = (dir.path() + QStringLiteral("/link.log")).toUtf8();
  ASSERT_TRUE(QFile::link(victim, QString::fromUtf8(link)));
  appendDebugBlock(link.constData(), "injected");
  ASSERT_TRUE(v.open(QIODevice::ReadOnly));
  EXPECT_EQ(v.readAll(), QByteArray("keep"));
}

}  // namespace
}  // namespace orvane
