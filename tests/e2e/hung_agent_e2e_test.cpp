// An agent that stops answering in the middle of a campaign (its process stopped: the node still
// takes connections, nothing answers): the run completes and the report names the node.
#include "campaign_fixture.h"

#include <QElapsedTimer>

namespace orvane::e2e {
namespace {

QString withoutSpaces(QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s+"))); }

TEST_F(Campaign, ARunWithAnAgentThatStoppedAnsweringCompletesAndTheReportNamesTheNode) {
  const QString tokenFile = s_dir->path() + QStringLiteral("/hung-agent-token");
  QFile token(tokenFile);
  ASSERT_TRUE(token.open(QIODevice::WriteOnly));
  token.write("e2e-hung-agent-token\n");
  token.close();
  const QStringList withToken{QStringLiteral("--agent-token-file"), tokenFile};
  const CliRun deploy = cli(QStringLiteral("deploy-agents"));
  ASSERT_EQ(deploy.exitCode, 0) << deploy.err.toStdString() << (deploy.lines.empty() ? "" : deploy.lines[0].dump());
  const CliRun start = cli(QStringLiteral("start-agents"), withToken);
  ASSERT_EQ(start.exitCode, 0) << start.err.toStdString() << (start.lines.empty() ? "" : start.lines[0].dump());
  // After the start: starting would replace a stopped agent.
  ASSERT_EQ(sim({"fault", "1", "agent-hang"}).exitCode, 0);

  const QString pdf = s_dir->path() + QStringLiteral("/hung-agent.pdf");
  QStringList args{QStringLiteral("validate"), QStringLiteral("--json"), QStringLiteral("--cloud"), s_cloudUrl,
                   QStringLiteral("--check-timeout"), QStringLiteral("20"), QStringLiteral("--report"), pdf};
  for (const QString& host : hosts()) args << QStringLiteral("--agent") << QStringLiteral("http://%1:9200/").arg(host);
  QElapsedTimer elapsed;
  elapsed.start();
  const Outcome run = runProgram(QStringLiteral(ORVANE_CLI_PATH), args + withToken, s_env, s_dir->path(), 240000);
  const qint64 took = elapsed.elapsed();

  sim({"heal", "1"});
  const CliRun stop = cli(QStringLiteral("stop-agents"));
  EXPECT_EQ(stop.exitCode, 0) << stop.err.toStdString();

  const std::string log = run.err.toStdString();
  EXPECT_EQ(run.exitCode, 1) << log;  // completed, with failures
  // One check deadline and one health probe, not a deadline per check.
  EXPECT_LT(took, 100000) << log;
  std::vector<Json> failures;
  bool completed = false;
  for (const QByteArray& line : run.out.split('\n')) {
    const Json event = Json::parse(line.toStdString(), nullptr, false);
    if (!event.is_object()) continue;
    if (event.value("type", "") == "validation_complete") completed = true;
    if (event.value("type", "") == "test_result" && event["data"].value("node", "") == "gpu-node-01")
      failures.push_back(event);
  }
  EXPECT_TRUE(completed) << run.out.toStdString();
  ASSERT_FALSE(failures.empty()) << run.out.toStdString();
  for (const Json& failure : failures) {
    EXPECT_EQ(failure.value("status", ""), "fail") << failure.dump();
    EXPECT_NE(failure["data"].value("error", "").find("agent on gpu-node-01 did not answer (health probe timed out "
                                                      "after 10 s)"),
              std::string::npos)
        << failure.dump();
  }

  ASSERT_TRUE(QFile::exists(pdf)) << log;
  const QString report = withoutSpaces(pdfText(pdf));
  EXPECT_TRUE(report.contains(withoutSpaces(QStringLiteral("agent on gpu-node-01 did not answer"))))
      << pdfText(pdf).toStdString();
}

}  // namespace
}  // namespace orvane::e2e
