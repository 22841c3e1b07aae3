// Argument lists, remote scripts and their readers, and the debug log file rules.
#include "remote/agent_scripts.h"
#include "remote/debug_log.h"
#include "remote/native_ssh.h"
#include "remote/reachability_probe.h"

#include <QFile>
#include <QTemporaryDir>

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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
  EXPECT_EQ(nativeScpArgs(target(2222, QStringLiteral("ops")), QStringLiteral("/t/helvo-agent"),
                          QStringLiteral("/tmp/tmp.Ab12/helvo-agent"), Millis(30000), std::nullopt)
                .mid(6),
            QStringList({"-P", "2222", "/t/helvo-agent", "ops@n1:/tmp/tmp.Ab12/helvo-agent"}));
  EXPECT_EQ(nativeScpArgs(target(0, {}), QStringLiteral("/f"), QStringLiteral("/d/f"), Millis(30000), std::nullopt).last(),
            QStringLiteral("n1:/d/f"));
}

TEST(NativeArgsTest, RetryOnlyForNameResolutionFailures) {
  const QString unresolved = QStringLiteral("ssh: Could not resolve hostname x: Name or service not known");
  const struct {
    const char* name;
    int exitCode;
    QString stdErr;
    QString stdOut;
    bool remoteCommand;
    bool retry;
  } cases[] = {
      {"ssh could not resolve", 255, unresolved, {}, true, true},
      {"the same on macOS", 255, "ssh: Could not resolve hostname x: nodename nor servname provided, or not known", {},
       true, true},
      {"scp's ssh could not resolve", 1, "lost connection\n" + unresolved, {}, false, true},
      {"login refused", 255, "Permission denied (publickey).", {}, true, false},
      // The command ran: whatever it printed, it is not run a second time.
      {"a remote ping of an unknown name", 2, "ping: x: Name or service not known", {}, true, false},
      {"a remote ssh that could not resolve", 1, unresolved, {}, true, false},
      {"exit 255 after output", 255, unresolved, "partial output", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shouldRetryInShell(c.exitCode, c.stdErr, c.stdOut, c.remoteCommand), c.retry) << c.name;
}

TEST(NativeArgsTest, SshConnectFailuresReadAsTheProbeWouldReport) {
  using K = SshConnectFailure::Kind;
  const QString h = QStringLiteral("10.0.0.5");
  const struct {
    const char* name;
    int exitCode;
    QString stdErr;
    K kind;
    QString text;
    QString stdOut = {};
  } cases[] = {
      {"silent node", 255, "ssh: connect to host 10.0.0.5 port 22: Connection timed out", K::unreachable,
       "10.0.0.5:22 unreachable: no answer within 3 s (TCP connect; node or its network down)"},
      {"no route", 255, "ssh: connect to host 10.0.0.5 port 22: No route to host", K::unreachable,
       "10.0.0.5:22 unreachable: no route (TCP connect: host unreachable)"},
      {"no network", 255, "ssh: connect to host 10.0.0.5 port 22: Network is unreachable", K::unreachable,
       "10.0.0.5:22 unreachable: no route (TCP connect: network unreachable)"},
      {"refused, after a warning", 255,
       "Warning: Permanently added '10.0.0.5'\nssh: connect to host 10.0.0.5 port 22: Connection refused",
       K::unreachable,
       "10.0.0.5:22: Connection refused (TCP connect: the node answers, nothing accepts SSH on that port)"},
      {"sshd slow to greet", 255, "Connection timed out during banner exchange\nConnection to 10.0.0.5 port 22 timed out",
       K::slowBanner, ""},
      // The remote command's own output and exit code are not ssh's connect.
      {"remote command exit 3", 3, "ssh: connect to host 10.0.0.5 port 22: Connection refused", K::none, ""},
      {"another host", 255, "ssh: connect to host 10.0.0.6 port 22: Connection refused", K::none, ""},
      {"another port", 255, "ssh: connect to host 10.0.0.5 port 2222: Connection refused", K::none, ""},
      {"login refused", 255, "root@10.0.0.5: Permission denied (publickey).", K::none, ""},
      {"nothing said", 255, "", K::none, ""},
      // A remote command's output around such lines, or instead of them, is the command's: it
      // ran, so it is neither retried nor called unreachable.
      {"remote command printed the banner line", 255, "Connection timed out during banner exchange", K::none, ""},
      {"banner lines among the command's", 255,
       "copying\nConnection timed out during banner exchange\nConnection to 10.0.0.5 port 22 timed out", K::none, ""},
      {"banner lines after output", 255,
       "Connection timed out during banner exchange\nConnection to 10.0.0.5 port 22 timed out", K::none, "", "done"},
      {"connect line after output", 255, "ssh: connect to host 10.0.0.5 port 22: Connection refused", K::none, "",
       "started"},
      {"connect line among the command's", 255, "retrying\nssh: connect to host 10.0.0.5 port 22: Connection refused",
       K::none, ""},
  };
  for (const auto& c : cases) {
    const SshConnectFailure f = sshConnectFailure(c.exitCode, c.stdOut, c.stdErr, h, 22, Millis(3000));
    EXPECT_EQ(f.kind, c.kind) << c.name;
    EXPECT_EQ(f.text, c.text) << c.name;
  }
}

TEST(RemoteScriptsTest, StreamWriteLandsUnderItsNameOnlyWhenComplete) {
  EXPECT_EQ(remoteWriteStreamCommand(QStringLiteral("/a/b c/d/model's.bin")),
            QStringLiteral("set -e; mkdir -p '/a/b c/d'; t=$(mktemp -d '/a/b c/d/.orvane-upload-XXXXXX'); "
                           "trap 'rm -rf \"$t\"' EXIT; cat > \"$t/data\"; chmod 644 \"$t/data\"; "
                           "mv -f \"$t/data\" '/a/b c/d/model'\\''s.bin'"));
}

TEST(RemoteScriptsTest, UploadsAreCheckedAgainstTheirDigestBeforeUse) {
  const QString digest = QStringLiteral("ab").repeated(32);
  const QString load = loadDockerImageCommand(QStringLiteral("/tmp/tmp.x1"), digest, QStringLiteral("helvo/orvane:nvidia"));
  const QString install = installAgentCommand(QStringLiteral("/tmp/tmp.x1"), digest);
  for (const QString& script : {load, install}) {
    EXPECT_TRUE(script.startsWith(QStringLiteral("set -e; ")));
    EXPECT_TRUE(script.contains(QStringLiteral("d='/tmp/tmp.x1'; trap 'rm -rf \"$d\"' EXIT"))) << script.toStdString();
    EXPECT_TRUE(script.contains(QStringLiteral("if [ \"$sum\" != '%1' ]; then").arg(digest))) << script.toStdString();
  }
  // Nothing is loaded or installed before the check.
  EXPECT_LT(load.indexOf(QStringLiteral("sha256sum")), load.indexOf(QStringLiteral("docker load")));
  EXPECT_TRUE(load.endsWith(QStringLiteral("then echo \"EXPECTED_IMAGE_MISSING: helvo/orvane:nvidia\"; exit 1; fi")));
  EXPECT_LT(install.indexOf(QStringLiteral("sha256sum")), install.indexOf(QStringLiteral("cp ")));
  EXPECT_FALSE(loadDockerImageCommand(QStringLiteral("/tmp/tmp.x1"), digest, QString()).contains(QStringLiteral("inspect")));

  for (const char* good : {"/tmp/tmp.AbC123", "/mnt/shared/models/.orvane-upload-x_Y.1"})
    EXPECT_TRUE(isPrivateUploadDir(QString::fromLatin1(good))) << good;
  for (const char* bad : {"", "tmp/x", "/tmp/a b", "/tmp/$(x)", "/tmp/x'y", "/tmp/../etc", "/tmp/x\n/y"})
    EXPECT_FALSE(isPrivateUploadDir(QString::fromLatin1(bad))) << bad;
}

TEST(RemoteScriptsTest, StartScriptPassesTheTokenFileAndWaitsForHealth) {
  const QString script = startAgentScript(QStringLiteral("gpu-node-03"), 9200);
  EXPECT_TRUE(script.startsWith(QStringLiteral("(pkill -x helvo-agent 2>/dev/null || true); "
                                               "A=\"${HOME:?HOME is not set}/.helvo-agent\"; AGENT_BIN=\"$A/helvo-agent\"; ")));
  EXPECT_TRUE(script.contains(QStringLiteral(
      "NODE_ID=gpu-node-03 A2A_PORT=9200 EXTERNAL_A2A_PORT=9200 HELVO_VENDOR=$HELVO_VENDOR "
      "HELVO_AGENT_TOKEN_FILE=\"$A/token\" setsid \"$AGENT_BIN\" > \"$A/helvo-agent.log\" 2>&1 < /dev/null & "
      "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do if curl -sf --max-time 2 http://localhost:9200/health 2>/dev/null; then exit 0; "
      "fi; sleep 1; done; echo \"AGENT_NOT_RESPONDING\"")));
  EXPECT_TRUE(script.endsWith(
      QStringLiteral("echo \"LOG_TAIL\"; tail -n 40 \"$A/helvo-agent.log\" 2>/dev/null || echo \"NO_AGENT_LOG\"")));
  // The token itself never appears in a script: it travels on standard input.
  EXPECT_TRUE(agentTokenFromStdinCommand().contains(QStringLiteral("IFS= read -r t")));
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
      {{}, QStringLiteral("AGENT_DIR_NOT_OWNED: /root/.helvo-agent"), QStringLiteral("ssh exit 4"),
       QStringLiteral("the agent directory on the node belongs to another user; remove it or log in as its owner.")},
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
  v.close();

  // A FIFO planted at the path neither hangs the writer nor receives the block.
  const QByteArray fifo = (dir.path() + QStringLiteral("/fifo.log")).toUtf8();
  ASSERT_EQ(::mkfifo(fifo.constData(), 0666), 0);
  appendDebugBlock(fifo.constData(), "injected");
}

TEST(DebugLogTest, LeavesAFileOfAnotherUserUntouched) {
  if (geteuid() != 0) GTEST_SKIP() << "NEEDS ROOT: the other user's file is made with chown";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  QTemporaryDir dir;
  const QByteArray log = (dir.path() + QStringLiteral("/ssh.log")).toUtf8();
  QFile file(QString::fromUtf8(log));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("theirs\n");
  file.close();
  // World-writable too: only the owner check keeps the block out.
  ASSERT_EQ(::chown(log.constData(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chmod(log.constData(), 0666), 0);
  appendDebugBlock(log.constData(), "secret-ish\n");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("theirs\n"));
  struct stat st {};
  ASSERT_EQ(::stat(log.constData(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
}

}  // namespace
}  // namespace orvane
