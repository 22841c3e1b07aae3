// The native path against stand-in programs, for what a real server cannot show here:
// name-resolution failures (no DNS in tests) and the login-shell retry.
#include "remote/native_ssh.h"
#include "remote/ssh_client.h"
#include "support/await.h"
#include "support/qt_printers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane {
namespace {

class NativeFallbacksTest : public testing::Test {
 protected:
  QString script(const QString& name, const QByteArray& body) {
    const QString path = m_dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }
  SshPrograms programs(QString loginShell) {
    const QString ssh = script(QStringLiteral("ssh"),
                               "echo \"ssh: Could not resolve hostname nodeX: Name or service not known\" >&2\nexit 255\n");
    return {ssh, ssh, std::move(loginShell)};
  }
  ResolvedSshTarget target() { return {QStringLiteral("nodeX"), 0, {}, std::nullopt, std::nullopt, true}; }

  QTemporaryDir m_dir;
};

TEST_F(NativeFallbacksTest, UnresolvableHostIsRetriedThroughTheLoginShell) {
  const QString shell = script(QStringLiteral("zsh"), "echo \"shell:$1:$2\"\n");
  NativeSsh native([p = programs(shell)] { return p; });
  const SshResult r = test::await(native.run(target(), QStringLiteral("echo 'hi'"), Millis(5000)));
  ASSERT_TRUE(r.success) << r.error.value_or(QString()).toStdString();
  // The whole invocation, each argument single-quoted, as one -lc command line.
  EXPECT_TRUE(r.stdOut.startsWith(QStringLiteral("shell:-lc:'%1' '-o' 'BatchMode=yes'").arg(m_dir.filePath("ssh"))));
  EXPECT_TRUE(r.stdOut.endsWith(QStringLiteral("'nodeX' 'echo '\\''hi'\\'''")));
}

TEST_F(NativeFallbacksTest, RetryFailuresKeepTheirContext) {
  const QString shell = script(QStringLiteral("zsh"), "exit 7\n");
  NativeSsh native([p = programs(shell)] { return p; });
  const SshResult r = test::await(native.run(target(), QStringLiteral("true"), Millis(5000)));
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, QStringLiteral("ssh(shell) exit 7") + LocalSshSetup::current().contextSuffix(m_dir.filePath("ssh")));

  const SshResult copy = test::await(native.copyTo(target(), m_dir.filePath("zsh"), QStringLiteral("/tmp/x/zsh"), Millis(5000)));
  EXPECT_EQ(copy.error, QStringLiteral("scp(shell) exit 7") + LocalSshSetup::current().contextSuffix(m_dir.filePath("ssh")));
}

TEST_F(NativeFallbacksTest, MissingLoginShellIsANativeFailure) {
  NativeSsh native([p = programs(QStringLiteral("/nonexistent/zsh"))] { return p; });
  const SshResult r = test::await(native.run(target(), QStringLiteral("true"), Millis(5000)));
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.stdOut.isEmpty() && r.stdErr.isEmpty());
  const QString error = r.error.value_or(QString());
  EXPECT_TRUE(error.startsWith(QStringLiteral("native ssh failed (%1): ProcessException: Failed to start /nonexistent/zsh")
                                   .arg(m_dir.filePath("ssh"))))
      << error.toStdString();
  EXPECT_TRUE(error.endsWith(LocalSshSetup::current().shortContext()));
}

TEST_F(NativeFallbacksTest, OptionLikeHostsAreRefusedBeforeAnyProcessStarts) {
  const QString marker = m_dir.filePath("started");
  const QString ssh = script(QStringLiteral("ssh"), "touch " + marker.toUtf8() + "\n");
  SshClient client(systemClock(), [ssh] { return SshPrograms{ssh, ssh, ssh}; });
  for (const QString& host : {QStringLiteral("-oProxyCommand=touch /tmp/x"), QStringLiteral(" \"-p1\" "), QString()}) {
    const SshResult r = test::await(client.runCommand(QStringLiteral("true"), host, {}, Millis(5000)));
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.error.value_or(QString()).startsWith(QStringLiteral("Invalid argument(s): host"))) << r.error->toStdString();
  }
  const SshResult user = test::await(
      client.deployAgent("x", QStringLiteral("n1"), {QStringLiteral("-oProxyCommand=x"), {}, 0, {}}, Millis(5000)));
  EXPECT_TRUE(user.error.value_or(QString()).startsWith(QStringLiteral("Invalid argument(s): user")));
  EXPECT_THROW(test::await(client.setupTunnel(QStringLiteral("-L1:x:2"), {})), std::exception);
  EXPECT_FALSE(QFile::exists(marker));
}

}  // namespace
}  // namespace orvane
