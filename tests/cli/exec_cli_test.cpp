// orvane-cli exec against the real sshd of the test fixture.
#include "common/json.h"
#include "support/qt_printers.h"
#include "support/ssh_server.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct ExecRun {
  int exitCode = -1;
  QByteArray out;
  QString err;
};

ExecRun exec(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess cli;
  cli.setProcessEnvironment(env);
  cli.start(QStringLiteral(ORVANE_CLI_PATH), QStringList{QStringLiteral("exec")} + args);
  EXPECT_TRUE(cli.waitForFinished(60000));
  return {cli.exitCode(), cli.readAllStandardOutput(), QString::fromUtf8(cli.readAllStandardError())};
}

TEST(ExecCli, JsonLinePerHostInHostOrder) {
  ORVANE_REQUIRE_SSHD();
  auto* server = test::SshServer::instance();
  const QString port = QString::number(server->port());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();  // HOME: the fixture's home
  env.insert(QStringLiteral("NODE_PW"), server->password());

  // 127.0.0.1 logs in with the key; localhost with the password (the SSH library).
  const ExecRun ok = exec({"--json", "--host", "127.0.0.1", "--host", "localhost", "--port", port, "--identity",
                       server->identityFile(), "--password-env", "NODE_PW", "--", "echo", "hi;", "hostname"},
                      env);
  EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
  const QByteArrayList lines = ok.out.trimmed().split('\n');
  ASSERT_EQ(lines.size(), 2);
  const Json first = Json::parse(lines[0].toStdString());
  EXPECT_EQ(first["host"], "127.0.0.1");
  EXPECT_EQ(first["success"], true);
  EXPECT_EQ(first["stdout"].get<std::string>().rfind("hi\n", 0), 0u);
  EXPECT_FALSE(first.contains("error"));
  EXPECT_EQ(Json::parse(lines[1].toStdString())["host"], "localhost");

  const ExecRun mixed = exec({"--json", "--host", "127.0.0.1", "--host", "-oProxyCommand=x", "--port", port, "--identity",
                          server->identityFile(), "--timeout", "5", "--", "exit 3"});
  EXPECT_EQ(mixed.exitCode, 1);
  const QByteArrayList mixedLines = mixed.out.trimmed().split('\n');
  ASSERT_EQ(mixedLines.size(), 2);
  EXPECT_TRUE(Json::parse(mixedLines[0].toStdString())["error"].get<std::string>().rfind("ssh exit 3 [home=", 0) == 0);
  EXPECT_EQ(Json::parse(mixedLines[1].toStdString())["host"], "-oProxyCommand=x");

  const ExecRun text = exec({"--host", "127.0.0.1", "--port", port, "--identity", server->identityFile(), "--", "echo hello"});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_EQ(text.out, QByteArray("== 127.0.0.1 ==\nhello\n"));
}

TEST(ExecCli, UsageErrorsExitTwo) {
  const QList<QStringList> cases{
      {"--", "true"},
      {"--host", "n1"},
      {"--host", "n1", "--port", "70000", "--", "true"},
      {"--host", "n1", "--timeout", "0", "--", "true"},
      {"--host", "n1", "--password-env", "ORVANE_SURELY_UNSET_VAR", "--", "true"},
      {"--host", "n1", "--bogus", "--", "true"},
  };
  for (const QStringList& args : cases) {
    const ExecRun r = exec(args);
    EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
    EXPECT_FALSE(r.err.isEmpty());
    EXPECT_TRUE(r.out.isEmpty());
  }
}

}  // namespace
}  // namespace orvane
