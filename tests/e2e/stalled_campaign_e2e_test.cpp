// Campaigns ended from outside: the operator's Ctrl-C in the middle of a run, and stopping
// the containers a run left behind.
#include "campaign_fixture.h"
#include "support/signal_process.h"

#include <QElapsedTimer>

#include <csignal>

namespace orvane::e2e {
namespace {

TEST_F(Campaign, CtrlCInTheMiddleOfARunLeavesAnIncompleteReportAndCleanNodes) {
  const QString pdf = s_dir->path() + QStringLiteral("/stopped-run.pdf");
  QProcess cli;
  cli.setProcessEnvironment(s_env);
  cli.setWorkingDirectory(s_dir->path());
  cli.start(QStringLiteral(ORVANE_CLI_PATH), {"run", "--json", "--hosts", s_hostsFile, "--identity", s_identity,
                                              "--cloud", s_cloudUrl, "--report", pdf});
  ASSERT_TRUE(cli.waitForStarted());
  QByteArray out;
  QElapsedTimer waited;
  waited.start();
  while (!out.contains(R"("type":"test_result")") && waited.elapsed() < 180000 && cli.state() == QProcess::Running)
    if (cli.waitForReadyRead(5000)) out += cli.readAllStandardOutput();
  ASSERT_TRUE(out.contains(R"("type":"test_result")")) << out.toStdString() << cli.readAllStandardError().toStdString();
  ASSERT_TRUE(signalProcess(cli, SIGINT));
  ASSERT_TRUE(cli.waitForFinished(120000));
  EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(cli.exitCode(), 130);
  out += cli.readAllStandardOutput();
  const QString err = QString::fromUtf8(cli.readAllStandardError()).trimmed();
  const QString lastErr = err.section(u'\n', -1);
  EXPECT_TRUE(lastErr.startsWith(QStringLiteral("Run stopped by SIGINT: the validation did not complete; session "
                                                "cancel requested, agents stopped, INCOMPLETE report written to ")))
      << err.toStdString();

  std::vector<Json> lines;
  for (const QByteArray& line : out.trimmed().split('\n')) lines.push_back(Json::parse(line.toStdString(), nullptr, false));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), (Json{{"type", "run_stopped"},
                                {"signal", "SIGINT"},
                                {"message", lastErr.toStdString()},
                                {"exit_code", 130}}));
  const Json* stopAgents = nullptr;
  const Json* report = nullptr;
  for (const Json& line : lines) {
    EXPECT_NE(line.value("type", ""), "validation_complete");
    if (line.value("operation", "") == "stop_agents") stopAgents = &line["result"];
    if (line.value("operation", "") == "report") report = &line["result"];
  }
  ASSERT_NE(stopAgents, nullptr);
  EXPECT_EQ((*stopAgents)["success"], true) << stopAgents->dump();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ((*report)["success"], true) << report->dump();
  EXPECT_EQ((*report)["incomplete"], true);

  const QString text = pdfText(pdf).simplified();
  for (const char* expected : {"INCOMPLETE — not certified", "stopped by the operator (SIGINT)", "Steps run",
                               "R1 Cluster Health Check", "Steps not run"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\nin: " << text.toStdString();
  expectNothingLeftOnTheNodes();
}

// A container of ours still running on a node (a check that hung) is gone after stop-containers.
TEST_F(Campaign, StopContainersEndsAContainerOfOursStillRunningOnANode) {
  const QString name = QStringLiteral("helvo-stress-gemm-4242-1");
  const QString image = QStringLiteral("helvo/orvane:nvidia");
  const Outcome loaded = onNode(2, QStringLiteral("docker image inspect %1 >/dev/null 2>&1 || docker load -i %2")
                                       .arg(image, s_dir->path() + QStringLiteral("/artifacts/tars/orvane-nvidia.tar")));
  ASSERT_EQ(loaded.exitCode, 0) << loaded.err.toStdString();
  // The check hangs in its container until someone stops it.
  ASSERT_EQ(sim({"fault", "2", "hang", "stress.gemm"}).exitCode, 0);
  const Outcome started =
      onNode(2, QStringLiteral("docker run -d --rm --gpus all --name %1 %2 stress.gemm").arg(name, image));
  sim({"heal", "2"});
  ASSERT_EQ(started.exitCode, 0) << started.err.toStdString();
  const auto running = [&] {
    return onNode(2, QStringLiteral("docker ps -a --format '{{.Names}}'")).out.split('\n').contains(name.toUtf8());
  };
  ASSERT_TRUE(running());

  const CliRun run = cli(QStringLiteral("stop-containers"));
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.front().value("success", false), true) << run.lines.front().dump();
  EXPECT_FALSE(running()) << "the container is still on node 2";
}

}  // namespace
}  // namespace orvane::e2e
