#include "common/json.h"
#include "history/history_database.h"
#include "history/history_reader.h"
#include "support/fake_agent.h"
#include "support/fake_http_server.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <httplib.h>

#include <gtest/gtest.h>

#include <csignal>

namespace orvane {
namespace {

using test::FakeAgent;
using test::FakeHttpServer;
using test::FakeReply;

// orvane-cli validate and run, as real processes against fake agents and cloud, recording into
// their own history.
class CliHistory : public ::testing::Test {
 protected:
  CliHistory() {
    cloud.onAny([](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"requests":[]})", "application/json");
    });
  }
  QProcess* start(const QString& dataDir, const QString& session, const QStringList& extra = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANE_DATA_DIR"), dataDir);
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(ORVANE_CLI_PATH), QStringList{"validate", "--json", "--cloud", cloud.baseUrl(), "--session",
                                                           session, "--agent", first.url(), "--agent", second.url()} +
                                                   extra);
    EXPECT_TRUE(cli.waitForStarted());
    return &cli;
  }
  std::optional<CampaignRecord> campaign(const QString& session) {
    auto opened = HistoryDatabase::open(dataDir.filePath(QStringLiteral("history.sqlite")));
    if (auto* error = std::get_if<QString>(&opened)) {
      ADD_FAILURE() << error->toStdString();
      return std::nullopt;
    }
    return HistoryReader(std::get<std::unique_ptr<HistoryDatabase>>(opened)->db()).campaign(session);
  }

  FakeHttpServer cloud;
  FakeAgent first{"a"}, second{"b"};
  QTemporaryDir dataDir;
  QProcess cli;
};

TEST_F(CliHistory, AFailedRoundIsRecordedWithItsNodesChecksIssuesAndReport) {
  second.on("container-workload", "stress.gemm", FakeReply::failed("slow"));
  const QString pdf = dataDir.filePath(QStringLiteral("round.pdf"));
  start(dataDir.path(), QStringLiteral("hist-fail"), {"--report", pdf});
  ASSERT_TRUE(cli.waitForFinished(120000));
  EXPECT_EQ(cli.exitCode(), 1) << cli.readAllStandardError().toStdString();

  const auto record = campaign(QStringLiteral("hist-fail"));
  ASSERT_TRUE(record);
  const CampaignSummary& s = record->summary;
  EXPECT_EQ(s.source, QStringLiteral("validate"));
  EXPECT_EQ(s.verdict, QStringLiteral("fail"));
  EXPECT_TRUE(s.endedAt);
  EXPECT_EQ(s.completedChecks, 84);
  EXPECT_EQ(s.totalChecks, 84);
  EXPECT_EQ(s.reportPath, QFileInfo(pdf).absoluteFilePath());
  ASSERT_EQ(record->nodes.size(), 2);
  EXPECT_EQ(record->nodes[1].address, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(record->nodes[1].nodeId, QStringLiteral("gpu-node-02"));
  // The fake agents report two GPUs each.
  EXPECT_EQ(record->nodes[1].gpuSummary.value("gpu_count", -1), 2);
  EXPECT_EQ(record->checks.size(), 84);
  std::vector<std::pair<QString, QString>> failed;
  for (const CheckRecord& check : record->checks)
    if (check.status != QLatin1String("PASSED")) failed.emplace_back(check.node, check.testId);
  EXPECT_EQ(failed, (std::vector<std::pair<QString, QString>>{{"gpu-node-02", "stress.gemm"}}));
  ASSERT_FALSE(record->issues.isEmpty());
  EXPECT_EQ(record->issues[0].node, QStringLiteral("gpu-node-02"));
  EXPECT_EQ(record->issues[0].testId, QStringLiteral("stress.gemm"));
  EXPECT_GE(record->steps.size(), 5);
  EXPECT_EQ(record->reports.size(), 2);
}

// A stopped round is kept as far as it got and marked incomplete.
TEST_F(CliHistory, AStoppedRoundIsIncomplete) {
  second.on("container-workload", "stress.gemm", FakeReply::never());
  start(dataDir.path(), QStringLiteral("hist-stop"));
  QByteArray out;
  while (!out.contains(R"("type":"test_result")") && cli.waitForReadyRead(30000)) out += cli.readAllStandardOutput();
  ::kill(pid_t(cli.processId()), SIGINT);
  ASSERT_TRUE(cli.waitForFinished(60000));
  EXPECT_EQ(cli.exitCode(), 130);

  const auto record = campaign(QStringLiteral("hist-stop"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->summary.verdict, QStringLiteral("incomplete"));
  EXPECT_EQ(record->summary.endReason, QStringLiteral("stopped by SIGINT"));
  EXPECT_GE(record->checks.size(), 1);
  EXPECT_LT(record->checks.size(), 84);
}

// A history that cannot be used costs one warning line, not the run.
TEST_F(CliHistory, AnUnusableHistoryLeavesTheRunAsItWas) {
  QFile garbage(dataDir.filePath(QStringLiteral("history.sqlite")));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write(QByteArray(4096, '\x7f'));
  garbage.close();
  start(dataDir.path(), QStringLiteral("hist-none"));
  ASSERT_TRUE(cli.waitForFinished(120000));
  EXPECT_EQ(cli.exitCode(), 0);
  const QString err = QString::fromUtf8(cli.readAllStandardError());
  EXPECT_TRUE(err.contains(QStringLiteral("[history] run history not recorded: ") + garbage.fileName() +
                           QStringLiteral(": file is not a database")))
      << err.toStdString();
  const QByteArray out = cli.readAllStandardOutput().trimmed();
  EXPECT_TRUE(out.split('\n').last().contains(R"("message":"All validation steps passed (84/84 checks).")"));
}

// orvane-cli run records its campaign from the start: one that never reached the validation
// (no node answers SSH) is kept as incomplete, saying so.
TEST_F(CliHistory, ARunThatNeverValidatesIsRecordedAsIncomplete) {
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  const QString closedPort = QString::number(probe.serverPort());
  probe.close();
  QFile hosts(dataDir.filePath(QStringLiteral("hosts.txt")));
  ASSERT_TRUE(hosts.open(QIODevice::WriteOnly));
  hosts.write("127.0.0.1\n");
  hosts.close();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ORVANE_DATA_DIR"), dataDir.path());
  cli.setProcessEnvironment(env);
  cli.start(QStringLiteral(ORVANE_CLI_PATH), {"run", "--json", "--hosts", hosts.fileName(), "--port", closedPort,
                                              "--reachability-attempts", "1", "--cloud", cloud.baseUrl()});
  ASSERT_TRUE(cli.waitForFinished(120000));
  EXPECT_EQ(cli.exitCode(), 1) << cli.readAllStandardError().toStdString();

  auto opened = HistoryDatabase::open(dataDir.filePath(QStringLiteral("history.sqlite")));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<HistoryDatabase>>(opened));
  const HistoryReader reader(std::get<std::unique_ptr<HistoryDatabase>>(opened)->db());
  const QList<CampaignSummary> campaigns = reader.campaigns();
  ASSERT_EQ(campaigns.size(), 1);
  EXPECT_EQ(campaigns[0].source, QStringLiteral("run"));
  EXPECT_EQ(campaigns[0].verdict, QStringLiteral("incomplete"));
  EXPECT_EQ(campaigns[0].endReason, QStringLiteral("the campaign ended before the validation"));
  EXPECT_TRUE(campaigns[0].endedAt);
  EXPECT_EQ(reader.resolveRun(QStringLiteral("latest")).id, campaigns[0].id);
}

}  // namespace
}  // namespace orvane
