// Master connections of SshClient against a real OpenSSH server (see support/ssh_server.h).
#include "remote/ssh_client.h"
#include "remote/ssh_multiplexer.h"
#include "remote/tunnel_registry.h"
#include "support/await.h"
#include "support/qt_printers.h"
#include "support/ssh_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

namespace orvane {
namespace {

const QString kNative = QStringLiteral("127.0.0.1");

// The pid of the master behind a control socket, 0 when none answers there.
qint64 masterPid(const QString& socket) {
  QProcess check;
  check.setProcessChannelMode(QProcess::MergedChannels);
  check.start(QStringLiteral("ssh"), {QStringLiteral("-F"), QStringLiteral("/dev/null"), QStringLiteral("-o"),
                                      QStringLiteral("ControlPath=") + socket, QStringLiteral("-O"),
                                      QStringLiteral("check"), QStringLiteral("x")});
  check.waitForFinished(10000);
  const auto match = QRegularExpression(QStringLiteral("pid=(\\d+)")).match(QString::fromUtf8(check.readAll()));
  return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

// Running, not a zombie waiting for its reaper.
bool processAlive(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

mode_t modeOf(const QString& path) {
  struct stat info {};
  return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class MultiplexingTest : public testing::Test {
 protected:
  void SetUp() override {
    ORVANE_REQUIRE_SSHD();
    m_server = test::SshServer::instance();
    m_client.setAgentPortForTesting(m_server->port());
  }
  SshResult run(const QString& command) {
    return test::await(m_client.runCommand(command, kNative, m_server->keySettings(), Millis(20000)));
  }
  // The single master of this client, after at least one call.
  qint64 onlyMaster() {
    const QStringList sockets = m_client.multiplexer().sockets();
    EXPECT_EQ(sockets.size(), 1) << sockets.join(QLatin1Char(' ')).toStdString();
    return sockets.isEmpty() ? 0 : masterPid(sockets.first());
  }

  test::SshServer* m_server = nullptr;
  SshClient m_client;
};

TEST_F(MultiplexingTest, CallsShareOneMasterInAPrivateDirectoryAndADeadMasterIsReplaced) {
  ASSERT_TRUE(run(QStringLiteral("true")).success);
  const QString dir = m_client.multiplexer().directory();
  EXPECT_EQ(modeOf(dir), mode_t(0700));
  const qint64 first = onlyMaster();
  ASSERT_TRUE(processAlive(first));
  for (const QString& command : {QStringLiteral("echo a"), QStringLiteral("echo b")}) EXPECT_TRUE(run(command).success);
  EXPECT_EQ(onlyMaster(), first);  // the same connection, no new handshake
  EXPECT_LT(m_client.multiplexer().sockets().first().toUtf8().size(), 100);

  // A master that dies (here killed outright, leaving its socket behind) is replaced by the next call.
  ::kill(pid_t(first), SIGKILL);
  for (int i = 0; i < 50 && processAlive(first); ++i) QThread::msleep(20);
  const SshResult after = run(QStringLiteral("echo still here"));
  EXPECT_TRUE(after.success) << after.error.value_or(QString()).toStdString();
  EXPECT_EQ(after.stdOut, QStringLiteral("still here"));
  const qint64 second = onlyMaster();
  EXPECT_TRUE(processAlive(second));
  EXPECT_NE(second, first);

  // Closing ends the masters and removes the directory; a later call opens a fresh one.
  m_client.closeConnections();
  for (int i = 0; i < 50 && processAlive(second); ++i) QThread::msleep(20);
  EXPECT_FALSE(processAlive(second));
  EXPECT_FALSE(QFileInfo::exists(dir));
  EXPECT_TRUE(run(QStringLiteral("true")).success);
  EXPECT_NE(m_client.multiplexer().directory(), dir);
}

TEST_F(MultiplexingTest, TunnelsRideTheMasterAndCloseWithIt) {
  ASSERT_TRUE(run(QStringLiteral("true")).success);
  const qint64 master = onlyMaster();
  const int local = test::await(m_client.setupTunnel(kNative, m_server->keySettings()));
  ASSERT_TRUE(test::await(isTunnelUsable(local)));
  // The listening port belongs to the master: no second connection to the node.
  QProcess ss;
  ss.start(QStringLiteral("ss"), {QStringLiteral("-Hltnp"), QStringLiteral("sport = :%1").arg(local)});
  ss.waitForFinished(10000);
  EXPECT_TRUE(ss.readAll().contains(QStringLiteral("pid=%1,").arg(master).toUtf8()));
  m_client.closeConnections();
  for (int i = 0; i < 50 && test::await(isTunnelUsable(local)); ++i) QThread::msleep(20);
  EXPECT_FALSE(test::await(isTunnelUsable(local)));
}

// One call per node (orvane-cli exec): the call's own ssh is the master, in the foreground, and
// closing the connections still ends it mid-command.
TEST_F(MultiplexingTest, WithoutPersistTheCallsOwnSshIsTheMasterAndClosingEndsIt) {
  m_client.multiplexer().setPersist(std::chrono::seconds(0));
  ASSERT_TRUE(run(QStringLiteral("true")).success);
  EXPECT_TRUE(m_client.multiplexer().sockets().isEmpty());  // it ended with its call

  QElapsedTimer clock;
  clock.start();
  QCoro::Task<SshResult> running =
      m_client.runCommand(QStringLiteral("sleep 30"), kNative, m_server->keySettings(), Millis(60000));
  while (m_client.multiplexer().sockets().isEmpty() && clock.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  const qint64 master = onlyMaster();
  ASSERT_GT(master, 0);
  QFile stat(QStringLiteral("/proc/%1/stat").arg(master));
  ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
  const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
  EXPECT_EQ(fields.value(1).toLongLong(), qint64(::getpid())) << "the master went into the background";

  m_client.closeConnections();
  const SshResult stopped = test::await(std::move(running));
  EXPECT_FALSE(stopped.success);
  EXPECT_LT(clock.elapsed(), 15000);
  EXPECT_FALSE(processAlive(master));
}

// A process killed outright leaves its control directory behind; a later one removes it, and
// nothing else.
TEST(ControlDirTest, OnlyEmptyDirectoriesOfThisUsersEndedProcessesAreSwept) {
  QProcess ended;
  ended.start(QStringLiteral("true"), {});
  ASSERT_TRUE(ended.waitForStarted(10000));
  const qint64 deadPid = ended.processId();
  ASSERT_TRUE(ended.waitForFinished(10000));
  QProcess live;
  live.start(QStringLiteral("sleep"), {QStringLiteral("30")});
  ASSERT_TRUE(live.waitForStarted(10000));

  const auto dir = [](qint64 pid, const char* tail) {
    return QStringLiteral("/tmp/orvane-ssh-%1-%2").arg(pid).arg(QLatin1String(tail));
  };
  const QString stale = dir(deadPid, "Ab12Cd");
  const QString inUse = dir(deadPid, "Ef34Gh");    // a master of the ended process still lingers
  const QString alive = dir(live.processId(), "Ij56Kl");
  const QString others = dir(deadPid, "Mn78Op");   // another user's
  const QString linked = dir(deadPid, "Qr90St");   // a link, not a directory
  const QString unnamed = QStringLiteral("/tmp/orvane-ssh-Uv12Wx");  // no pid: its owner is unknown
  for (const QString& path : {stale, inUse, alive, others, unnamed}) ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
  QFile socket(inUse + QStringLiteral("/0123abcd"));
  ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
  socket.close();
  ASSERT_TRUE(QFile::link(unnamed, linked));
  const bool chowned = ::chown(QFile::encodeName(others).constData(), 65534, 65534) == 0;

  removeStaleControlDirs();
  EXPECT_FALSE(QFileInfo::exists(stale));
  EXPECT_TRUE(QFileInfo::exists(inUse + QStringLiteral("/0123abcd")));
  EXPECT_TRUE(QFileInfo(alive).isDir());
  if (chowned) EXPECT_TRUE(QFileInfo(others).isDir());
  EXPECT_TRUE(QFileInfo(linked).isSymLink());
  EXPECT_TRUE(QFileInfo(unnamed).isDir());

  live.kill();
  live.waitForFinished(10000);
  for (const QString& path : {inUse, alive, others, unnamed}) QDir(path).removeRecursively();
  QFile::remove(linked);
  if (!chowned && ::geteuid() == 0) ADD_FAILURE() << "root could not hand a directory to another user";
}

}  // namespace
}  // namespace orvane
