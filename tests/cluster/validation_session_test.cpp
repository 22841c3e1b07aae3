#include "cluster/validation_session.h"

#include "support/await.h"
#include "support/fake_agent.h"
#include "support/fake_http_server.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Hosts are loopback addresses on which no SSH server and no agent listen, so re-opening a
// tunnel fails at once and the direct URL does not answer either.
class ValidationSessionTest : public testing::Test {
 protected:
  ValidationSessionTest() {
    cloud.onAny([](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"requests":[]})", "application/json");
    });
    context.sessionId = QStringLiteral("s-1");
    context.uploadedHosts = {QStringLiteral("127.0.0.21"), QStringLiteral("127.0.0.22"), QStringLiteral("127.0.0.23")};
  }

  // The node-set event; the round is abandoned right after it.
  ValidationEvent firstEvent() {
    auto stream = session.runValidationStream([] { return false; }, {}, 1, QStringLiteral("ignored"));
    return test::await(firstOf(std::move(stream)));
  }
  static QCoro::Task<ValidationEvent> firstOf(QCoro::AsyncGenerator<ValidationEvent> stream) {
    auto it = co_await stream.begin();
    co_return *it;
  }

  test::FakeHttpServer cloud;
  A2aClient a2a;
  CloudClient cloudClient{cloud.baseUrl()};
  SshClient ssh;
  ClusterContext context{a2a, cloudClient, ssh, systemClock()};
  ValidationSession session{context};
  test::FakeAgent first{"gpu-node-01"}, third{"gpu-node-03"};
};

TEST_F(ValidationSessionTest, AnUnreachableAgentDropsItsNodeAndOthersKeepTheirNumbers) {
  context.workerUrls = {first.url(), QStringLiteral("http://127.0.0.22:1/"), third.url()};
  context.workerHosts = context.uploadedHosts;

  const ValidationEvent nodeSet = firstEvent();
  EXPECT_EQ(context.workerUrls, QStringList({first.url(), third.url()}));
  EXPECT_EQ(context.workerHosts, QStringList({"127.0.0.21", "127.0.0.23"}));
  EXPECT_EQ(nodeSet.data["active_node_ids"], Json::array({"gpu-node-01", "gpu-node-03"}));
  EXPECT_EQ(nodeSet.data["dropped_hosts"], Json::array({"127.0.0.22"}));
  EXPECT_FALSE(session.roundRunning());  // abandoning the stream stops and clears the round
}

TEST_F(ValidationSessionTest, HealthyWorkersAreLeftAsTheyAre) {
  context.workerUrls = {first.url(), third.url()};
  context.workerHosts = {QStringLiteral("127.0.0.21"), QStringLiteral("127.0.0.23")};
  const ValidationEvent nodeSet = firstEvent();
  EXPECT_EQ(context.workerUrls, QStringList({first.url(), third.url()}));
  EXPECT_EQ(nodeSet.data["dropped_hosts"], Json::array({"127.0.0.22"}));
}

TEST_F(ValidationSessionTest, WithoutWorkersEveryHostIsTriedAndUnreachableOnesSkipped) {
  const ValidationEvent nodeSet = firstEvent();
  EXPECT_TRUE(context.workerUrls.isEmpty());
  EXPECT_EQ(nodeSet.data["dropped_hosts"].size(), 3u);
}

}  // namespace
}  // namespace orvane
