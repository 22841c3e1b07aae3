#include "cloud_process.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane {
namespace {

using test::CloudProcess;
using test::runCloudProgram;

// A port that was free a moment ago: bound, read and released again.
int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    ADD_FAILURE() << "no free loopback port";
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(CloudCommandLine, ListensWhereToldAndStopsCleanlyOnSigterm) {
  // --port 0: the chosen port is printed and served.
  CloudProcess picked;
  auto health = picked.http()->Get("/api/v1/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, R"({"status":"ok","service":"helvo-cloud"})");

  // An explicit port is printed the same way.
  const int port = freeLoopbackPort();
  QProcess fixed;
  fixed.start(QStringLiteral(HELVO_CLOUD_PATH), {"--port", QString::number(port)});
  ASSERT_TRUE(fixed.waitForReadyRead(10000));
  EXPECT_EQ(fixed.readLine(), QStringLiteral("listening on http://127.0.0.1:%1\n").arg(port).toUtf8());

  // A port already taken is a clear failure, not a hang.
  const auto taken = runCloudProgram({"--port", QString::number(port)});
  EXPECT_EQ(taken.exitCode, 1);
  EXPECT_TRUE(taken.stdErr.contains(QStringLiteral("cannot listen on 127.0.0.1 port %1").arg(port)))
      << taken.stdErr.toStdString();

  fixed.terminate();
  ASSERT_TRUE(fixed.waitForFinished(10000));
  EXPECT_EQ(fixed.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(fixed.exitCode(), 0);
}

TEST(CloudCommandLine, BadArgumentsExitTwoWithTheReason) {
  QTemporaryDir dir;
  const QString file = dir.filePath("plain-file");
  QFile(file).open(QIODevice::WriteOnly);
  struct Case {
    QStringList args;
    const char* reason;
  } cases[] = {
      {{"--port", "70000"}, "--port needs a number from 0 to 65535, got \"70000\""},
      {{"--port", "80x"}, "--port needs a number from 0 to 65535, got \"80x\""},
      {{"--port"}, "--port needs a value"},
      {{"--sync-delay", "-1"}, "--sync-delay needs a number of seconds from 0 to 86400, got \"-1\""},
      {{"--suggestion-delay=soon"}, "--suggestion-delay needs a number of seconds from 0 to 86400, got \"soon\""},
      {{"--tars", dir.filePath("missing")}, "--tars needs an existing directory"},
      {{"--models", file}, "--models needs an existing directory"},
      {{"--bind", ""}, "--bind needs an address"},
      {{"--verbose"}, "unknown option --verbose"},
      {{"8470"}, "unexpected argument \"8470\""},
  };
  for (const Case& c : cases) {
    const auto run = runCloudProgram(c.args);
    const std::string args = c.args.join(' ').toStdString();
    EXPECT_EQ(run.exitCode, 2) << args;
    EXPECT_TRUE(run.stdErr.startsWith(QStringLiteral("helvo-cloud: ") + QString::fromUtf8(c.reason)))
        << args << ": " << run.stdErr.toStdString();
    EXPECT_TRUE(run.stdErr.contains(QStringLiteral("usage: helvo-cloud"))) << args;
    EXPECT_TRUE(run.stdOut.isEmpty()) << args;
  }
}

}  // namespace
}  // namespace orvane
