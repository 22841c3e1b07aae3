// orvane-cli's cluster operations: argument handling and one real operation over SSH.
#include "common/json.h"
#include "support/qt_printers.h"
#include "support/ssh_server.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

struct CliResult {
  int exitCode = -1;
  QByteArray out;
  QString err;
};

CliResult cli(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(ORVANE_CLI_PATH), args);
  EXPECT_TRUE(p.waitForFinished(60000));
  return {p.exitCode(), p.readAllStandardOutput(), QString::fromUtf8(p.readAllStandardError())};
}

QString writeHosts(const QTemporaryDir& dir, const QByteArray& text) {
  const QString path = dir.filePath(QStringLiteral("hosts.txt"));
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(text);
  return path;
}

TEST(ClusterCli, BadHostsFilesAndOptionsAreUsageErrors) {
  QTemporaryDir dir;
  const QString invalid = writeHosts(dir, "10.0.0.1\n-oProxyCommand=x\nnode_07\n");
  const QString valid = dir.filePath(QStringLiteral("valid.txt"));
  {
    QFile f(valid);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("10.0.0.1\n");
  }
  const struct {
    QStringList args;
    std::string message;
  } cases[] = {
      {{"test-nodes"}, "--hosts FILE is required"},
      {{"test-nodes", "--hosts", invalid}, "has invalid entries: -oProxyCommand=x, node_07"},
      {{"test-nodes", "--hosts", dir.filePath("missing.txt")}, "cannot read"},
      {{"sync-models", "--hosts", invalid}, "invalid entries"},
      // The hosts file is read before the other options.
      {{"run", "--hosts", invalid, "--port", "x"}, "orvane-cli run: " + invalid.toStdString() + " has invalid entries"},
      {{"run", "--hosts", valid, "--port", "x"}, "orvane-cli run: --port needs a number from 1 to 65535"},
      {{"test-nodes", "--hosts", valid, "--port", "65536"}, "--port needs a number from 1 to 65535"},
      {{"transfer-models", "--hosts", valid}, "at least one --model ID"},
      {{"test-nodes", "--hosts", valid, "--fanout", "0"}, "--fanout needs a number from 1 to 1024"},
      {{"stop-agents", "--hosts", valid, "--fanout", "many"}, "--fanout needs a number from 1 to 1024"},
  };
  for (const auto& c : cases) {
    const CliResult r = cli(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromStdString(c.message))) << c.message << "\nin: " << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << c.args.join(' ').toStdString();
  }
}

TEST(ClusterCli, TestNodesPrintsOneResultMap) {
  ORVANE_REQUIRE_SSHD();
  auto* node = test::SshServer::instance();
  QTemporaryDir dir;
  // 127.0.0.9 has no SSH server: refused at once.
  const QString hosts = writeHosts(dir, "# lab\n127.0.0.1\n127.0.0.9\n");
  const CliResult r = cli({"test-nodes", "--json", "--hosts", hosts, "--port", QString::number(node->port()),
                           "--identity", node->identityFile()});
  EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
  const Json result = Json::parse(r.out.toStdString());
  EXPECT_EQ(result["success"], false);
  ASSERT_EQ(result["nodes"].size(), 2u);
  EXPECT_EQ(result["nodes"][0]["status"], "reachable");
  EXPECT_EQ(result["nodes"][1]["status"], "unreachable");
}

}  // namespace
}  // namespace orvane
