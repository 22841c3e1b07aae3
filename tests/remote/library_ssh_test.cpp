// The in-process SSH library path against the real sshd fixture (see support/ssh_server.h).
#include "remote/ssh_client.h"

#include "support/await.h"
#include "support/qt_printers.h"
#include "support/ssh_server.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace orvane {
namespace {

const QString kLibrary = QStringLiteral("localhost");  // no config block: a password selects the library

struct Timed {
  SshResult result;
  qint64 finishedMs = 0;
};

QCoro::Task<Timed> timedRun(SshClient& client, QString command, SshSettings settings, Millis limit,
                            const QElapsedTimer& clock) {
  SshResult result = co_await client.runCommand(command, kLibrary, settings, limit);
  co_return Timed{std::move(result), clock.elapsed()};
}

TEST(LibrarySsh, HungCommandsTimeOutWithoutHoldingUpOthers) {
  ORVANE_REQUIRE_SSHD();
  auto* server = test::SshServer::instance();
  SshClient client;
  QElapsedTimer clock;
  clock.start();
  // More hung commands than Qt's global pool has threads on small machines: on a shared pool
  // the quick command would wait for a time-out to free a thread. Their limit leaves a busy
  // machine time for the quick command's own handshake.
  std::vector<QCoro::Task<Timed>> hung;
  for (int i = 0; i < 4; ++i)
    hung.push_back(timedRun(client, QStringLiteral("sleep 30"), server->passwordSettings(), Millis(3000), clock));
  const Timed quick = test::await(
      timedRun(client, QStringLiteral("echo quick"), server->passwordSettings(), Millis(20000), clock));
  EXPECT_TRUE(quick.result.success) << quick.result.error.value_or(QString()).toStdString();
  EXPECT_EQ(quick.result.stdOut, QStringLiteral("quick"));

  for (auto& task : hung) {
    const Timed t = test::await(std::move(task));
    EXPECT_FALSE(t.result.success);
    EXPECT_EQ(t.result.error, QStringLiteral("TimeoutException after 0:00:03.000000: Future not completed"));
    EXPECT_GE(t.finishedMs, 2900);
    EXPECT_LT(t.finishedMs, 8000);
    EXPECT_LT(quick.finishedMs, t.finishedMs) << "the quick command waited for a hung one";
  }
}

TEST(LibrarySsh, CreatesAMissingSshDirectoryPrivate) {
  ORVANE_REQUIRE_SSHD();
  auto* server = test::SshServer::instance();
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QByteArray fixtureHome = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  SshClient client;
  const SshResult r = test::await(client.runCommand(QStringLiteral("true"), kLibrary, server->passwordSettings(),
                                                    Millis(20000)));
  qputenv("HOME", fixtureHome);
  EXPECT_TRUE(r.success) << r.error.value_or(QString()).toStdString();
  const QFileInfo ssh(home.filePath(QStringLiteral(".ssh")));
  EXPECT_TRUE(ssh.isDir());
  EXPECT_EQ(ssh.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                 QFile::WriteOther | QFile::ExeOther),
            QFile::Permissions());
  EXPECT_TRUE(QFileInfo::exists(home.filePath(QStringLiteral(".ssh/known_hosts"))));
}

}  // namespace
}  // namespace orvane
