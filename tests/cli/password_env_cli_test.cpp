// --password-env: the variable is read once and gone before any child process starts.
#include "support/qt_printers.h"
#include "support/ssh_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(PasswordEnvCli, TheVariableNeverReachesAChildProcess) {
  ORVANE_REQUIRE_SSHD();
  auto* server = test::SshServer::instance();
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString childEnv = home.filePath(QStringLiteral("ssh-child-env"));
  // OpenSSH runs LocalCommand on this machine with its own environment: what ssh inherited.
  ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral(".ssh"))));
  QFile config(home.filePath(QStringLiteral(".ssh/config")));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write(QStringLiteral("Host 127.0.0.1\n  UserKnownHostsFile /dev/null\n  PermitLocalCommand yes\n"
                              "  LocalCommand /usr/bin/env > %1\n")
                   .arg(childEnv)
                   .toUtf8());
  config.close();

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("ORVANE_TEST_SSH_PW"), server->password());
  env.insert(QStringLiteral("ORVANE_TEST_OTHER"), QStringLiteral("inherited"));
  QProcess cli;
  cli.setProcessEnvironment(env);
  // 127.0.0.1 has a config block: the ssh program runs. localhost has none: the password logs
  // in through the SSH library, which shows the password was read before it was removed.
  cli.start(QStringLiteral(ORVANE_CLI_PATH),
            {QStringLiteral("exec"), QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--host"),
             QStringLiteral("localhost"), QStringLiteral("--port"), QString::number(server->port()),
             QStringLiteral("--identity"), server->identityFile(), QStringLiteral("--password-env"),
             QStringLiteral("ORVANE_TEST_SSH_PW"), QStringLiteral("--"), QStringLiteral("true")});
  ASSERT_TRUE(cli.waitForFinished(60000));
  EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardOutput().toStdString() << cli.readAllStandardError().toStdString();

  QFile seen(childEnv);
  ASSERT_TRUE(seen.open(QIODevice::ReadOnly)) << "the ssh child did not run its LocalCommand";
  const QByteArray text = seen.readAll();
  EXPECT_TRUE(text.contains("\nORVANE_TEST_OTHER=inherited\n")) << "other variables are inherited as before";
  EXPECT_FALSE(text.contains("ORVANE_TEST_SSH_PW"));
  EXPECT_FALSE(text.contains(server->password().toUtf8()));
}

}  // namespace
}  // namespace orvane
