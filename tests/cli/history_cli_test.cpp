#include "common/json.h"
#include "history/history_database.h"
#include "history/history_reader.h"
#include "support/fake_agent.h"
#include "support/fake_http_server.h"
#include "support/signal_process.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <httplib.h>

#include <gtest/gtest.h>

#include <csignal>
#include <set>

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

  struct Tool {
    int exitCode = -1;
    QString out, err;
  };
  // One history command (or any other) on this test's history.
  Tool tool(const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANE_DATA_DIR"), dataDir.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ORVANE_CLI_PATH), args);
    EXPECT_TRUE(p.waitForFinished(60000)) << args.join(' ').toStdString();
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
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

// A passing run, then one failing on gpu-node-02 with a slower GEMM on gpu-node-01: the history
// lists both, show names the failure, compare names node and check, and the failing run's
// report measures it against the passing one, its baseline.
TEST_F(CliHistory, HistoryShowCompareAndTheBaselineSectionOfTwoRealRuns) {
  first.on("container-workload", "stress.gemm", FakeReply::passed(Json{{"fp16_tflops", 100.0}, {"temperature_c", 60}}));
  start(dataDir.path(), QStringLiteral("hist-a-pass"));
  ASSERT_TRUE(cli.waitForFinished(120000));
  ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
  first.on("container-workload", "stress.gemm", FakeReply::passed(Json{{"fp16_tflops", 80.0}, {"temperature_c", 61}}));
  second.on("container-workload", "stress.gemm", FakeReply::failed("slow"));
  const QString pdf = dataDir.filePath(QStringLiteral("second.pdf"));
  start(dataDir.path(), QStringLiteral("hist-a-fail"), {"--report", pdf});
  ASSERT_TRUE(cli.waitForFinished(120000));
  ASSERT_EQ(cli.exitCode(), 1) << cli.readAllStandardError().toStdString();

  const Tool list = tool({"history"});
  EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
  const QStringList rows = list.out.trimmed().split(u'\n');
  ASSERT_EQ(rows.size(), 3) << list.out.toStdString();
  EXPECT_TRUE(rows[0].startsWith(QLatin1String("ID "))) << rows[0].toStdString();
  EXPECT_TRUE(rows[1].startsWith(QLatin1String("hist-a-fail "))) << rows[1].toStdString();
  for (const char* cell : {" 2 ", " fail ", " 84/84 "}) EXPECT_TRUE(rows[1].contains(QLatin1String(cell))) << cell;
  EXPECT_TRUE(rows[1].endsWith(QFileInfo(pdf).absoluteFilePath())) << rows[1].toStdString();
  EXPECT_TRUE(rows[2].startsWith(QLatin1String("hist-a-pass "))) << rows[2].toStdString();
  EXPECT_TRUE(rows[2].endsWith(QLatin1String(" -"))) << rows[2].toStdString();

  const Tool json = tool({"history", "--json", "--limit", "1"});
  const QStringList lines = json.out.trimmed().split(u'\n');
  ASSERT_EQ(lines.size(), 1) << json.out.toStdString();
  const Json latest = Json::parse(lines[0].toStdString());
  EXPECT_EQ(latest["id"], "hist-a-fail");
  EXPECT_EQ(latest["verdict"], "fail");
  EXPECT_EQ(latest["nodes"], 2);
  EXPECT_EQ(latest["completed_checks"], 84);
  EXPECT_EQ(latest["total_checks"], 84);
  EXPECT_EQ(latest["report"], QFileInfo(pdf).absoluteFilePath().toStdString());

  const Tool shown = tool({"show", "latest"});
  EXPECT_EQ(shown.exitCode, 0) << shown.err.toStdString();
  EXPECT_TRUE(shown.out.contains(QRegularExpression(QStringLiteral("Failed checks: 1\\n  gpu-node-02 +stress\\.gemm +FAILED +slow"))))
      << shown.out.toStdString();
  EXPECT_TRUE(shown.out.contains(QStringLiteral("Verdict  fail, 84/84 checks"))) << shown.out.toStdString();
  const Tool shownJson = tool({"show", "--json", "hist-a-p"});
  const Json passRun = Json::parse(shownJson.out.toStdString());
  EXPECT_EQ(passRun["id"], "hist-a-pass");
  EXPECT_EQ(passRun["failed_checks"].size(), 0u);
  EXPECT_GE(passRun["steps"].size(), 5u);
  EXPECT_EQ(passRun["node_list"][1]["node_id"], "gpu-node-02");

  const Tool compared = tool({"compare", "previous", "latest"});
  EXPECT_EQ(compared.exitCode, 0) << compared.err.toStdString();
  EXPECT_TRUE(compared.out.contains(QRegularExpression(QStringLiteral("gpu-node-02 +stress\\.gemm +PASSED → FAILED  \\(regression\\)"))))
      << compared.out.toStdString();
  EXPECT_TRUE(compared.out.contains(QRegularExpression(
      QStringLiteral("gpu-node-01 +stress\\.gemm +fp16_tflops +100 → 80 \\(-20\\.0 %\\)  worse \\(higher is better\\)"))))
      << compared.out.toStdString();
  // 60 → 61 °C is under the 5 % default; above a 1 % threshold.
  EXPECT_FALSE(compared.out.contains(QLatin1String("temperature_c"))) << compared.out.toStdString();
  const Json c = Json::parse(tool({"compare", "--json", "--threshold", "1", "hist-a-pass", "hist-a-fail"}).out.toStdString());
  EXPECT_EQ(c["before"], "hist-a-pass");
  ASSERT_EQ(c["status_changes"].size(), 1u) << c.dump();
  EXPECT_EQ(c["status_changes"][0], (Json{{"node", "gpu-node-02"}, {"test_id", "stress.gemm"}, {"before", "PASSED"},
                                          {"after", "FAILED"}, {"regression", true}}));
  std::set<std::string> metrics;
  for (const Json& m : c["metric_changes"]) metrics.insert(m["metric"].get<std::string>() + ":" + m["judgement"].get<std::string>());
  EXPECT_EQ(metrics, (std::set<std::string>{"fp16_tflops:worse", "temperature_c:worse"}));
  // The other way round, the change is back to a pass and the metrics got better.
  const Json back = Json::parse(tool({"compare", "--json", "latest", "previous"}).out.toStdString());
  EXPECT_EQ(back["status_changes"][0]["after"], "PASSED");
  EXPECT_EQ(back["status_changes"][0]["regression"], false);
  EXPECT_EQ(back["metric_changes"][0]["judgement"], "better");

  // The report of the failing run, against the passing run of the same nodes.
  QFile markdown(dataDir.filePath(QStringLiteral("second.md")));
  ASSERT_TRUE(markdown.open(QIODevice::ReadOnly));
  const QString report = QString::fromUtf8(markdown.readAll());
  const qsizetype section = report.indexOf(QLatin1String("## Compared with the Baseline"));
  ASSERT_GE(section, 0) << report.toStdString();
  const QString baseline = report.mid(section);
  EXPECT_TRUE(baseline.contains(QLatin1String("Baseline: run hist-a-pass of "))) << baseline.toStdString();
  EXPECT_TRUE(baseline.contains(QStringLiteral("| gpu-node-02 | stress.gemm | PASSED → FAILED |"))) << baseline.toStdString();
  EXPECT_TRUE(baseline.contains(QStringLiteral("| gpu-node-01 | stress.gemm | fp16_tflops 100 → 80 (-20.0 %) |")))
      << baseline.toStdString();

  // Baselines: only a passed run; set moves it.
  Tool set = tool({"baseline", "set", "latest"});
  EXPECT_EQ(set.exitCode, 1);
  EXPECT_TRUE(set.err.contains(QLatin1String("only a passed run can be a baseline"))) << set.err.toStdString();
  set = tool({"baseline", "set", "hist-a-pa"});
  EXPECT_EQ(set.exitCode, 0) << set.err.toStdString();
  EXPECT_TRUE(set.out.contains(QLatin1String("run hist-a-pass (set by hand)"))) << set.out.toStdString();
  EXPECT_EQ(Json::parse(tool({"baseline", "show", "--json"}).out.toStdString())["baseline"], "hist-a-pass");

  // Unknown and ambiguous runs, and the rerun of a run without suspects, each say so.
  struct Refusal {
    QStringList args;
    int exitCode;
    const char* says;
  };
  const Refusal refusals[] = {
      {{"show", "nope"}, 3, "no run id starts with \"nope\""},
      {{"show", "hist-a-"}, 4, "\"hist-a-\" matches more than one run"},
      {{"compare", "latest", "nope"}, 3, "no run id starts with"},
      {{"compare", "latest", "previous", "--threshold", "-1"}, 2, "--threshold"},
      {{"history", "--limit", "0"}, 2, "--limit"},
      {{"run", "--rerun-suspects", "previous", "--cloud", cloud.baseUrl()}, 2, "run hist-a-pass has no suspect node"},
      {{"run", "--rerun-suspects", "hist-a-", "--cloud", cloud.baseUrl()}, 4, "matches more than one run"},
      {{"run", "--rerun-suspects", "latest", "--hosts", "/nonexistent"}, 2, "leave out --hosts"},
  };
  for (const Refusal& r : refusals) {
    const Tool t = tool(r.args);
    EXPECT_EQ(t.exitCode, r.exitCode) << r.args.join(' ').toStdString() << ": " << t.err.toStdString();
    EXPECT_TRUE(t.err.contains(QLatin1String(r.says))) << r.args.join(' ').toStdString() << ": " << t.err.toStdString();
    EXPECT_TRUE(t.out.isEmpty()) << t.out.toStdString();
  }
}

// A stopped round is kept as far as it got and marked incomplete.
TEST_F(CliHistory, AStoppedRoundIsIncomplete) {
  second.on("container-workload", "stress.gemm", FakeReply::never());
  start(dataDir.path(), QStringLiteral("hist-stop"));
  QByteArray out;
  while (!out.contains(R"("type":"test_result")") && cli.waitForReadyRead(30000)) out += cli.readAllStandardOutput();
  ASSERT_TRUE(signalProcess(cli, SIGINT));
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
