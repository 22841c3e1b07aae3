// An agent that stops answering (stopped process: connections complete, nothing comes back):
// one time-out and one health probe, then its node's checks fail at once, naming it.
#include "clients/a2a_client.h"
#include "clients/cloud_client.h"
#include "engine/bisection.h"
#include "engine/check_execution.h"
#include "engine/check_record.h"
#include "engine/coordinator_fixture.h"
#include "engine/reverse_plan.h"
#include "engine/validation_coordinator.h"
#include "support/await.h"
#include "support/fake_agent.h"
#include "support/fake_http_server.h"
#include "support/paced_clock.h"
#include "support/qt_printers.h"
#include "support/silent_peer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace orvane {
namespace {

using test::FakeAgent;

const QString kSilent = QStringLiteral("agent on gpu-node-02 did not answer (health probe timed out after 10 s)");
// Check deadlines pass in virtual time only once pending this long in real time; the answering
// agents reply well within it.
constexpr Millis kPace{1000};

QString errorOf(const ValidationEvent& e) { return toQ(e.data.value("error", std::string())); }

// Three nodes; the second stops answering either from the start or once the checks begin.
// Check deadlines run on `clock`, the coordinator's own waits (polls) on virtual time.
struct SilentNodeRun {
  explicit SilentNodeRun(bool fromTheStart) {
    cloud.onAny([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    if (!fromTheStart) proxy.emplace(second.port());
  }

  QStringList urls() const { return {first.url(), proxy ? proxy->url() : silent.url(), third.url()}; }

  std::vector<ValidationEvent> run() {
    ValidationCoordinator coordinator(
        a2a, cloudClient, [] { return false; },
        [this](const ReverseStep&) -> QCoro::Task<bool> {
          if (proxy) proxy->freeze();
          co_return true;
        },
        1, QStringLiteral("s1"), QStringList(), QStringList(), urls(), loopClock, kCheckTimeout);
    auto events = test::collect(coordinator.execute());
    coordinator.stop();
    return events;
  }

  static constexpr Millis kCheckTimeout{20000};
  test::PacedClock clock{kPace};
  VirtualClock loopClock;
  test::FakeHttpServer cloud;
  A2aClient a2a{clock};
  CloudClient cloudClient{cloud.baseUrl(), loopClock};
  FakeAgent first{"gpu-node-01"}, second{"gpu-node-02"}, third{"gpu-node-03"};
  test::SilentPort silent;
  std::optional<test::FreezableProxy> proxy;
};

TEST(SilentAgent, OneTimeOutAndOneProbeThenTheNodesChecksFailAtOnce) {
  const struct {
    const char* label;
    bool fromTheStart;
    int inventoryTimeOuts;  // inventory waits first when the agent is silent from the start
  } cases[] = {{"silent from the start", true, 1}, {"stops answering once the checks begin", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SilentNodeRun run(c.fromTheStart);
    const auto events = run.run();

    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, QStringLiteral("validation_complete"));
    // The health step is gating: the run ends there, after every health check of every node.
    const auto results = test::ofType(events, "test_result");
    ASSERT_EQ(results.size(), 3u * 26u);
    QStringList silentNodeErrors;
    for (const auto& e : results) {
      const QString node = toQ(e.data["node"].get<std::string>());
      if (node == QStringLiteral("gpu-node-02"))
        silentNodeErrors << errorOf(e);
      else
        EXPECT_EQ(e.status.value_or(QString()), QStringLiteral("pass")) << node.toStdString();
    }
    ASSERT_EQ(silentNodeErrors.size(), 26);
    // Only the first check waits its deadline (unless inventory already found the agent silent).
    const QString timedOut = QStringLiteral("check timed out after 20 s; ") + kSilent;
    EXPECT_EQ(silentNodeErrors.count(timedOut), 1 - c.inventoryTimeOuts);
    EXPECT_EQ(silentNodeErrors.count(kSilent), 26 - (1 - c.inventoryTimeOuts));
    const Json inventory = events.back().data["inventory"];
    if (c.fromTheStart)
      EXPECT_EQ(toQ(inventory["gpu-node-02"].value("error", std::string())), timedOut);
    // The report's issues name the node that did not answer.
    const Json issues = events.back().data["issues"];
    ASSERT_EQ(issues.size(), 26u) << issues.dump();
    for (const Json& issue : issues) {
      EXPECT_EQ(issue["node"], "gpu-node-02");
      EXPECT_NE(toQ(issue["error"].get<std::string>()).indexOf(kSilent), -1) << issue.dump();
    }
    // One deadline and one probe in all; 26 deadlines one after another without the probe.
    EXPECT_LE(run.clock.now().count(), 60000);
  }
}

// Multi-node checks that need the silent node fail on every participant at once, and
// bisection narrows them down to it without waiting a single deadline.
TEST(SilentAgent, MultiNodeChecksFailAtOnceAndBisectToTheSilentNode) {
  test::PacedClock clock{kPace};
  A2aClient a2a{clock};
  FakeAgent first{"gpu-node-01"}, third{"gpu-node-03"};
  test::SilentPort silent;
  const QStringList urls{first.url(), silent.url(), third.url()};
  const WorkerSet workers{urls, {}, {"gpu-node-01", "gpu-node-02", "gpu-node-03"}, 0};
  auto agents = std::make_shared<SilentAgents>();
  EXPECT_TRUE(test::await(agents->probe(a2a, silent.url(), QStringLiteral("gpu-node-02"))));
  EXPECT_EQ(agents->reason(silent.url()), kSilent);
  EXPECT_EQ(clock.now().count(), SilentAgents::kProbeLimit.count());
  EXPECT_FALSE(test::await(agents->probe(a2a, first.url(), QStringLiteral("gpu-node-01"))));

  const ReverseStep& inference = reversePlan()[1];
  std::map<std::pair<QString, QString>, QString> errors;  // (check, node) -> error
  for (const Json& record : test::collect(executeStep(a2a, workers, inference, urls, {}, agents)))
    errors[{recordTestId(record), recordNode(record)}] = checkErrorText(recordData(record));
  ASSERT_EQ(errors.size(), 15u);
  for (const auto& [key, error] : errors) {
    const auto& [check, node] = key;
    SCOPED_TRACE(check.toStdString() + " on " + node.toStdString());
    if (node == QStringLiteral("gpu-node-02"))
      EXPECT_EQ(error, kSilent);
    else if (isMultiNodeCheck(check))
      EXPECT_EQ(error, QStringLiteral("not run: ") + kSilent);
    else
      EXPECT_EQ(error, QString());
  }

  QStringList isolated;
  for (const auto& e : test::collect(bisect(a2a, workers, inference, urls, {}, agents)))
    if (e.message.startsWith(QStringLiteral("Isolated"))) isolated << e.message;
  EXPECT_EQ(isolated, QStringList{"Isolated failing IP: gpu-node-02"});
  EXPECT_EQ(clock.now().count(), SilentAgents::kProbeLimit.count());  // nothing waited after the probe
}

}  // namespace
}  // namespace orvane
