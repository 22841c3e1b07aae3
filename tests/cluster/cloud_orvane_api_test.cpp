#include "cluster/cloud_orvane_api.h"

#include "common/errors.h"
#include "support/await.h"
#include "support/fake_http_server.h"
#include "support/qt_printers.h"
#include "support/ssh_server.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(CloudOrvaneApiTest, NodeOperationsBeforeSubmittingHostsFailWithoutRemoteCalls) {
  test::FakeHttpServer cloud;
  CloudOrvaneApi api(cloud.baseUrl());
  for (auto* op : {+[](CloudOrvaneApi& a) { return a.testNodes(); }, +[](CloudOrvaneApi& a) { return a.deployAgents(); },
                   +[](CloudOrvaneApi& a) { return a.startAgents(); }, +[](CloudOrvaneApi& a) { return a.setupNfs(); },
                   +[](CloudOrvaneApi& a) { return a.deployContainers(std::nullopt); },
                   +[](CloudOrvaneApi& a) { return a.deployContainersFromCloud({}); }}) {
    try {
      test::await(op(api));
      ADD_FAILURE() << "expected a state error";
    } catch (const StateError& e) {
      EXPECT_STREQ(e.what(), "Bad state: No cluster IPs. Call submitClusterIps first.");
    }
  }
  // Without a session id nothing is sent and the host list stays as it was.
  EXPECT_THROW(test::await(api.submitClusterIps({QStringLiteral("10.0.0.1")})), StateError);
  EXPECT_TRUE(api.uploadedHosts().isEmpty());
  EXPECT_TRUE(cloud.requests().empty());
  test::await(api.stopContainers());  // no hosts: nothing to do
}

TEST(CloudOrvaneApiTest, SessionCallsAndReportShape) {
  test::FakeHttpServer cloud;
  cloud.on("POST", "/api/v1/sessions/s-1/reports/generate", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"report_id": "r1"})", "application/json");
  });
  CloudOrvaneApi api(cloud.baseUrl());
  api.setSessionId(QStringLiteral("s-1"));
  const GenerateReportResponse report = test::await(api.generateReport(QStringLiteral("other")));
  EXPECT_TRUE(report.success);  // no "success" means success
  EXPECT_EQ(report.markdown, std::nullopt);

  CloudOrvaneApi offline(QStringLiteral("http://127.0.0.1:1"));
  test::await(offline.heartbeat(QStringLiteral("s")));  // swallowed
  test::await(offline.cancelSession(QStringLiteral("s")));
  EXPECT_THROW(test::await(offline.fetchSummaryMetrics(QStringLiteral("s"))), std::exception);
}

TEST(CloudOrvaneApiTest, TestNodesReportsEachNodeInUploadOrder) {
  ORVANE_REQUIRE_SSHD();
  auto* node = test::SshServer::instance();
  test::FakeHttpServer cloud;
  cloud.onAny([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  CloudOrvaneApi api(cloud.baseUrl());
  api.setSessionId(QStringLiteral("s-1"));
  api.setSshPort(node->port());
  api.setSshKeyFilePath(node->identityFile());
  // No SSH server listens on 127.0.0.9: refused at once.
  test::await(api.submitClusterIps({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.9"), QStringLiteral("127.0.0.1")}));
  const Json result = test::await(api.testNodes());
  EXPECT_EQ(result["success"], false);
  ASSERT_EQ(result["nodes"].size(), 3u);
  EXPECT_EQ(result["nodes"][0]["status"], "reachable");
  EXPECT_NE(result["nodes"][0]["info"].get<std::string>().find("Linux"), std::string::npos);
  EXPECT_EQ(result["nodes"][1]["hostname"], "127.0.0.9");
  EXPECT_EQ(result["nodes"][1]["status"], "unreachable");
  EXPECT_NE(result["nodes"][1]["error"].get<std::string>().find("Connection refused"), std::string::npos);
  EXPECT_EQ(result["nodes"][2]["status"], "reachable");
}

}  // namespace
}  // namespace orvane
