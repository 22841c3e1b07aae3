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

}  // namespace
}  // namespace orvane
