// The reachability schedule the wizard and orvane-cli run share.
#include "workflow/wizard/reachability_ladder.h"

#include "support/await.h"
#include "support/fake_orvane_api.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

Json reachability(bool all) { return Json{{"success", all}, {"nodes", Json::array()}}; }

TEST(ReachabilityLadder, RetriesOnTheWizardScheduleUntilEveryNodeAnswersOrAttemptsRunOut) {
  struct Row {
    int attempts;
    int failuresBeforeSuccess;  // how many answers say "not every node"
    int expectedCalls;
    std::vector<int> expectedWaits;
    bool expectedSuccess;
  };
  const Row rows[] = {
      {6, 0, 1, {}, true},
      {6, 2, 3, {5, 10}, true},
      {6, 9, 6, {5, 10, 20, 40, 60}, false},
      {2, 9, 2, {5}, false},
      {1, 9, 1, {}, false},
      {0, 9, 1, {}, false},   // below the range: one attempt
      {99, 9, 6, {5, 10, 20, 40, 60}, false},
  };
  for (const Row& row : rows) {
    VirtualClock clock;
    test::FakeOrvaneApi api(clock);
    for (int i = 0; i < row.failuresBeforeSuccess; ++i) api.testNodesScript().answer(reachability(false));
    api.testNodesScript().answer(reachability(true));
    std::vector<int> waits;
    const Millis start = clock.now();
    const Json last = test::await(testNodesWithRetries(api, clock, row.attempts, [&](int attempt, int seconds) {
      EXPECT_EQ(attempt, int(waits.size()) + 1);
      waits.push_back(seconds);
    }));
    const std::string label = "attempts " + std::to_string(row.attempts);
    EXPECT_EQ(api.record()->count(QStringLiteral("testNodes")), row.expectedCalls) << label;
    EXPECT_EQ(waits, row.expectedWaits) << label;
    int total = 0;
    for (int w : row.expectedWaits) total += w;
    EXPECT_EQ(clock.now() - start, Millis(qint64(total) * 1000)) << label;
    EXPECT_EQ(last.value("success", false), row.expectedSuccess) << label;
  }
}

}  // namespace
}  // namespace orvane
