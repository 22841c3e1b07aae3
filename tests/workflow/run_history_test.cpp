#include "dashboard_fixture.h"
#include "history/history_database.h"
#include "history/history_reader.h"

#include <QTemporaryDir>

namespace orvane {
namespace {

using test::PlanRun;
using test::planRunEvents;

// The desktop records its rounds like the command line: a failed round with the suggestions
// fetched after it, then the retry of the same session, in one campaign.
struct RunHistory : test::DashboardFixture {
  RunHistory() { qputenv("ORVANE_DATA_DIR", dataDir.path().toUtf8()); }
  ~RunHistory() override { qputenv("ORVANE_DATA_DIR", previous); }

  std::optional<CampaignRecord> campaign() {
    auto opened = HistoryDatabase::open(dataDir.filePath(QStringLiteral("history.sqlite")));
    if (auto* error = std::get_if<QString>(&opened)) {
      ADD_FAILURE() << error->toStdString();
      return std::nullopt;
    }
    return HistoryReader(std::get<std::unique_ptr<HistoryDatabase>>(opened)->db()).campaign(state->sessionLabel());
  }

  QByteArray previous = qgetenv("ORVANE_DATA_DIR");
  QTemporaryDir dataDir;
};

TEST_F(RunHistory, AFailedRoundItsSuggestionsAndTheRetryAreOneCampaign) {
  api->validationStream().events(planRunEvents(PlanRun{.nodes = 2, .failures = {{"health.1.3", {2}}}}));
  api->suggestionsScript().answer(
      Json::parse(R"([{"test_id": "health.1.3", "node_id": "gpu-node-02", "suggestion": "Reseat the GPU"}])"));
  runValidation();
  pass(Millis(3000));
  auto record = campaign();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->summary.source, QStringLiteral("desktop"));
  EXPECT_EQ(record->summary.verdict, QStringLiteral("fail"));
  ASSERT_EQ(record->nodes.size(), 2);
  EXPECT_EQ(record->nodes[1].address, QStringLiteral("10.0.0.2"));
  EXPECT_EQ(record->checks.size(), 84);
  ASSERT_EQ(record->issues.size(), 1);
  EXPECT_EQ(record->issues[0].node, QStringLiteral("gpu-node-02"));
  ASSERT_EQ(record->suggestions.size(), 1);
  EXPECT_EQ(record->suggestions[0]["suggestion"], "Reseat the GPU");

  api->validationStream().clear();
  api->validationStream().events(planRunEvents(PlanRun{.nodes = 2}));
  runValidation();
  record = campaign();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->summary.verdict, QStringLiteral("pass"));
  ASSERT_EQ(record->rounds.size(), 2);
  EXPECT_EQ(record->rounds[0].verdict, QStringLiteral("fail"));
  EXPECT_EQ(record->rounds[1].round, 2);
  EXPECT_EQ(record->rounds[1].verdict, QStringLiteral("pass"));
  EXPECT_EQ(record->checks.size(), 168);
}

// "Re-run failed nodes" chooses as `run --rerun-suspects` does and runs a campaign of its own.
TEST_F(RunHistory, ARerunTakesTheSuspectsAndOnePartnerThroughUploadDeployAndRunInANewSession) {
  api->validationStream().events(planRunEvents(PlanRun{.nodes = 4, .failures = {{"health.1.3", {3}}}}));
  runValidation();
  ASSERT_TRUE(page().rerunFailedNodesOffered);
  const QString failedRun = state->sessionLabel();
  api->validationStream().clear();
  api->validationStream().events(planRunEvents(PlanRun{.nodes = 2}));
  record->calls.clear();

  test::await(state->rerunFailedNodes());
  EXPECT_EQ(record->submittedHosts, QStringList({"10.0.0.1", "10.0.0.3"}));
  const QStringList steps{"submitClusterIps", "testNodes", "deployAgents", "startAgents", "discoverWorkers",
                          "runValidationStream"};
  QStringList chain = record->calls;
  chain.removeIf([&](const QString& call) { return !steps.contains(call); });
  EXPECT_EQ(chain, steps);
  EXPECT_NE(state->sessionLabel(), failedRun);
  EXPECT_EQ(record->sessionId, state->sessionLabel());
  ASSERT_FALSE(record->streams.isEmpty());
  EXPECT_EQ(record->streams.last(), std::make_pair(1, state->sessionLabel()));
  EXPECT_TRUE(newEvents().contains(
      QStringLiteral("Re-running the failed nodes of run %1: gpu-node-03, with gpu-node-01 as partner.").arg(failedRun)));
  EXPECT_EQ(page().ipListHosts, QStringList({"10.0.0.1", "10.0.0.3"}));
  EXPECT_EQ(stateOf(FlowAction::runValidation), ActionState::completed);
  EXPECT_FALSE(page().rerunFailedNodesOffered);
  EXPECT_FALSE(page().agentsNeedRedeploy);

  // Two campaigns: the failed one stays as it was, the rerun is recorded apart.
  const auto rerun = campaign();
  ASSERT_TRUE(rerun);
  EXPECT_EQ(rerun->summary.verdict, QStringLiteral("pass"));
  EXPECT_EQ(rerun->nodes.size(), 2);
  ASSERT_EQ(rerun->rounds.size(), 1);
}

TEST_F(RunHistory, ARerunIsOfferedOnlyAfterAFailedRoundAndSaysWhyItCannotChoose) {
  api->validationStream().events(planRunEvents(PlanRun{.nodes = 2}));
  runValidation();
  EXPECT_FALSE(page().rerunFailedNodesOffered);
  test::await(state->rerunFailedNodes());
  EXPECT_EQ(record->count(QStringLiteral("submitClusterIps")), 1);  // the wizard's only

  // Every node failed: no partner to pair them with.
  api->validationStream().clear();
  api->validationStream().events(planRunEvents(PlanRun{.nodes = 2, .failures = {{"health.1.3", {1, 2}}}}));
  runValidation();
  ASSERT_TRUE(page().rerunFailedNodesOffered);
  const QString session = state->sessionLabel();
  test::await(state->rerunFailedNodes());
  const QString why = QStringLiteral("run %1 has no node that passed every check to pair with its suspects "
                                     "(gpu-node-01,gpu-node-02)")
                          .arg(session);
  EXPECT_EQ(newEvents().last(), QStringLiteral("Re-run of failed nodes not possible: ") + why + u'.');
  ASSERT_TRUE(page().toast);
  EXPECT_EQ(page().toast->text, QStringLiteral("No re-run: ") + why);
  EXPECT_TRUE(page().toast->error);
  EXPECT_EQ(record->count(QStringLiteral("submitClusterIps")), 1);
  EXPECT_EQ(state->sessionLabel(), session);
  EXPECT_EQ(stateOf(FlowAction::runValidation), ActionState::failed);
}

// The desktop's report carries the section the command line's report has: this campaign
// against the first passed run of the same four nodes.
TEST_F(RunHistory, TheReportIsComparedWithTheBaselineOfItsNodes) {
  const QString faster = recordFasterBaseline(QStringLiteral("baseline-run"));
  ASSERT_FALSE(faster.isEmpty());
  api->validationStream().events(planRunEvents(PlanRun{}));
  runValidation();
  tap(FlowAction::generateReport);
  ASSERT_TRUE(page().reportMarkdown);
  const QString report = *page().reportMarkdown;
  EXPECT_TRUE(report.contains(QStringLiteral("\n## Compared with the Baseline\n\nBaseline: run baseline-run of ")))
      << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("| 10.0.0.2 (gpu-node-02) | %1 | tflops 204 → 102 (-50.0 %) |").arg(faster)))
      << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("0 status change(s) and 1 metric regression(s) beyond 5 %:")));
}

}  // namespace
}  // namespace orvane
