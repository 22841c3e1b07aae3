#include "cluster/agent_deployment.h"

#include "common/errors.h"
#include "support/await.h"
#include "support/fake_agent.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

class AgentDiscoveryTest : public testing::Test {
 protected:
  VirtualClock clock;
  // Card requests bounded on the real clock: virtual time would end them while the fakes answer.
  A2aClient a2a{systemClock()};
  CloudClient cloud{QStringLiteral("http://127.0.0.1:1"), clock};
  SshClient ssh{clock};
  ClusterContext context{a2a, cloud, ssh, clock};
  AgentDeployment deployment{context};
};

TEST_F(AgentDiscoveryTest, NoWorkersMeansNoCards) {
  EXPECT_TRUE(test::await(deployment.discoverWorkers()).isEmpty());
}

TEST_F(AgentDiscoveryTest, AWorkerFailingEveryAttemptIsNamedAfterFourAttempts) {
  test::FakeAgent first("gpu-node-01"), third("gpu-node-03");
  const QString dead = QStringLiteral("http://127.0.0.1:1/");
  context.workerUrls = {first.url(), dead, third.url()};
  try {
    test::await(deployment.discoverWorkers());
    FAIL() << "expected discovery to fail";
  } catch (const StateError& e) {
    const QString text = errorText(e);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Bad state: A2A discovery failed for 1/3 worker(s): ") + dead +
                                QStringLiteral(": ")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral(" | ")));
  }
  EXPECT_EQ(clock.now(), Millis(9000));  // three waits of 3 s
  ASSERT_EQ(context.agentCards.size(), 2);  // the last attempt's cards stay
  EXPECT_EQ(context.agentCards[1].name, QStringLiteral("helvo-agent-gpu-node-03"));

  context.workerUrls = {first.url(), third.url()};
  EXPECT_EQ(test::await(deployment.discoverWorkers()).size(), 2);
}

TEST_F(AgentDiscoveryTest, NodeOperationsNeedSubmittedHosts) {
  EXPECT_THROW(test::await(deployment.deployAgents()), StateError);
  EXPECT_THROW(test::await(deployment.startAgents()), StateError);
}

}  // namespace
}  // namespace orvane
