#include "common/json.h"
#include "support/fake_agent.h"
#include "support/fake_http_server.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::FakeAgent;
using test::FakeHttpServer;
using test::FakeReply;

struct CliRun {
  int exitCode = -1;
  std::vector<Json> events;
  QString stdErr;
};

// Runs the command while this thread keeps serving nothing: the fakes answer on their own threads.
CliRun runCli(const QStringList& args) {
  QProcess cli;
  cli.start(QStringLiteral(ORVANE_CLI_PATH), args);
  EXPECT_TRUE(cli.waitForFinished(120000));
  CliRun run{cli.exitCode(), {}, QString::fromUtf8(cli.readAllStandardError())};
  for (const QByteArray& line : cli.readAllStandardOutput().split('\n'))
    if (!line.isEmpty()) run.events.push_back(Json::parse(line.toStdString()));
  return run;
}

class ValidateCli : public ::testing::Test {
 protected:
  ValidateCli() {
    cloud.onAny([](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"requests":[]})", "application/json");
    });
  }
  QStringList args(std::initializer_list<FakeAgent*> agents) {
    QStringList out{"validate", "--json", "--cloud", cloud.baseUrl(), "--session", "cli-test"};
    for (FakeAgent* agent : agents) out << "--agent" << agent->url();
    return out;
  }
  FakeHttpServer cloud;
  FakeAgent first{"a"}, second{"b"};
};

TEST_F(ValidateCli, JsonLinesFollowTheRunAndPassExitsZero) {
  const CliRun run = runCli(args({&first, &second}));
  EXPECT_EQ(run.exitCode, 0) << run.stdErr.toStdString();
  ASSERT_GT(run.events.size(), 90u);
  EXPECT_EQ(toBytes(run.events.front()),
            QByteArray(R"({"type":"step_start","stepId":"inventory","message":"Collecting Hardware Inventory","data":{"progress":0.0}})"));
  const Json& last = run.events.back();
  EXPECT_EQ(last["type"], "validation_complete");
  EXPECT_FALSE(last.contains("stepId"));
  EXPECT_EQ(last["message"], "All validation steps passed (84/84 checks).");
  int results = 0;
  for (const Json& e : run.events) results += e["type"] == "test_result";
  EXPECT_EQ(results, 84);
}

TEST_F(ValidateCli, ExitStatusFollowsTheOutcome) {
  second.on("container-workload", "stress.gemm", FakeReply::failed("slow"));
  const CliRun failed = runCli(args({&first, &second}));
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.events.back()["status"], "fail");

  const CliRun none = runCli(args({}));
  EXPECT_EQ(none.exitCode, 1);
  ASSERT_EQ(none.events.size(), 1u);
  EXPECT_EQ(none.events[0]["message"], "Validation stopped: no active workers discovered. Start agents and retry.");

  for (const QStringList& bad : {QStringList{"validate", "--round", "zero"}, QStringList{"validate", "--bogus"},
                                 QStringList{"validate", "--agent", "http://127.0.0.1:1/", "--peer-ip", "a", "--peer-ip", "b"},
                                 QStringList{"frobnicate"}}) {
    const CliRun usage = runCli(bad);
    EXPECT_EQ(usage.exitCode, 2) << bad.join(' ').toStdString();
    EXPECT_TRUE(usage.events.empty());
  }
}

TEST(Cli, HelpListsTheCommandsOnStdout) {
  QProcess cli;
  cli.start(QStringLiteral(ORVANE_CLI_PATH), {QStringLiteral("--help")});
  ASSERT_TRUE(cli.waitForFinished(30000));
  EXPECT_EQ(cli.exitCode(), 0);
  const QString out = QString::fromUtf8(cli.readAllStandardOutput());
  EXPECT_TRUE(out.startsWith(QStringLiteral("usage: orvane-cli <command>"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("deploy-containers-cloud")));
  EXPECT_TRUE(cli.readAllStandardError().isEmpty());
}

}  // namespace
}  // namespace orvane
