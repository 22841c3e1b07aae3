// Check deadlines: a check whose agent never answers fails on its node at its limit.
#include "clients/a2a_client.h"
#include "common/errors.h"
#include "engine/check_deadline.h"
#include "engine/check_execution.h"
#include "engine/check_record.h"
#include "engine/coordinator_fixture.h"
#include "engine/nfs_setup.h"
#include "support/await.h"
#include "support/fake_agent.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::FakeAgent;
using test::FakeReply;
using test::RunFixture;

// Virtual time: the deadline is the only wake-up, so the failure's time is the limit itself.
TEST(CheckDeadline, AnUnansweredCheckFailsOnItsNodeAtItsLimit) {
  const struct {
    const char* skill;
    std::optional<Millis> override;
    Millis limit;
    const char* error;
  } cases[] = {
      {"container-workload", std::nullopt, Millis(7920 * 1000), "check timed out after 7920 s"},
      {"host-check", std::nullopt, Millis(600 * 1000), "check timed out after 600 s"},
      {"gpu-metrics", std::nullopt, Millis(30 * 1000), "check timed out after 30 s"},
      {"inventory-collection", std::nullopt, Millis(30 * 1000), "check timed out after 30 s"},
      {"container-workload", Millis(2000), Millis(2000), "check timed out after 2 s"},
      {"host-check", Millis(1500), Millis(1500), "check timed out after 1.5 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.skill) + (c.override ? " with an override" : ""));
    VirtualClock clock;
    A2aClient client(clock);
    FakeAgent hanging("gpu-node-01");
    hanging.on(c.skill, "", FakeReply::never());
    const QStringList urls{hanging.url()};
    const ReverseStep step{"R", "r", c.skill, {"x.check"}, StepMode::perNode};
    const auto records =
        test::collect(executeStep(client, WorkerSet{urls, {}, {}, 0}, step, urls, CheckDeadlines{c.override}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(recordNode(records[0]), QStringLiteral("gpu-node-01"));
    EXPECT_EQ(toBytes(recordData(records[0])),
              QByteArray(R"({"status":"FAILED","error":")") + c.error + R"(","exit_code":1})");
    EXPECT_EQ(clock.now(), c.limit);
  }
}

// The command form waits its own "timeout_seconds" plus 10 %, at least 60 s more.
TEST(CheckDeadline, TheCommandFormWaitsItsOwnTimeoutPlusGrace) {
  const struct {
    int timeoutSeconds;
    std::optional<Millis> override;
    Millis limit;
  } cases[] = {
      {120, std::nullopt, Millis(180 * 1000)},    // 10 % is 12 s: the 60 s minimum
      {1200, std::nullopt, Millis(1320 * 1000)},  // 10 % is 120 s
      {1200, Millis(5000), Millis(5000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeoutSeconds);
    VirtualClock clock;
    A2aClient client(clock);
    FakeAgent agent("n1");
    agent.on("host-check", "", FakeReply::never());
    EXPECT_THROW(test::await(hostCheck(client, agent.url(), "n1", "t", {}, "true", c.timeoutSeconds,
                                       CheckDeadlines{c.override})),
                 TimeoutError);
    EXPECT_EQ(clock.now(), c.limit);
  }
}

TEST(CheckDeadline, TimeoutOptionValues) {
  EXPECT_EQ(checkTimeoutFromSeconds("2"), Millis(2000));
  EXPECT_EQ(checkTimeoutFromSeconds(" 0.25 "), Millis(250));
  for (const char* bad : {"0", "-3", "soon", "", "1e12", "nan"})
    EXPECT_EQ(checkTimeoutFromSeconds(bad), std::nullopt) << bad;
}

// A multi-node check hanging on one node of four: the run goes on, the record names the
// time-out and bisection isolates the node. Real time with a short override: the other
// agents answer over real sockets, which virtual time would outrun.
TEST(CheckDeadline, AMultiNodeCheckHangingOnOneNodeIsBisectedToIt) {
  RunFixture fx(4);
  const char* hungCheck = "inference.mixtral_8x7b.multi_node";
  // Threads to spare: each run of the check on that node (the step, then two bisection
  // levels) holds one for good.
  fx.agents[2] = std::make_unique<FakeAgent>("gpu-node-03", 8);
  fx.agents[2]->on("container-workload", hungCheck, FakeReply::never());
  auto coordinator = std::make_unique<ValidationCoordinator>(
      fx.a2a, fx.cloudClient, [] { return false; }, ValidationCoordinator::BeforeStep{}, 1, QStringLiteral("s1"),
      QStringList(), QStringList(), fx.urls(), fx.clock, Millis(400));
  const auto events = test::collect(coordinator->execute());
  coordinator->stop();

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, QStringLiteral("validation_complete"));
  EXPECT_EQ(events.back().message.toStdString(), "Validation completed with failures (168/168 checks).");
  std::map<QString, QString> r2;  // node -> error of the hung check
  for (const auto& e : test::ofType(events, "test_result"))
    if (e.testId == QString::fromLatin1(hungCheck))
      r2[toQ(e.data["node"].get<std::string>())] = e.status.value_or(QString());
  EXPECT_EQ(r2, (std::map<QString, QString>{{"gpu-node-01", "pass"},
                                            {"gpu-node-02", "pass"},
                                            {"gpu-node-03", "fail"},
                                            {"gpu-node-04", "pass"}}));
  const Json issues = events.back().data["issues"];
  ASSERT_EQ(issues.size(), 1u) << issues.dump();
  EXPECT_EQ(issues[0]["node"], "gpu-node-03");
  EXPECT_EQ(issues[0]["test_id"], hungCheck);
  EXPECT_EQ(issues[0]["error"], "check timed out after 0.4 s");
  QStringList isolated;
  for (const auto& e : test::ofType(events, "bisection"))
    if (e.message.startsWith(QStringLiteral("Isolated"))) isolated << e.message;
  EXPECT_EQ(isolated, QStringList{"Isolated failing IP: gpu-node-03"});
}

}  // namespace
}  // namespace orvane
