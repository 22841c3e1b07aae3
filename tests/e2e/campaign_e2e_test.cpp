// Whole campaigns through orvane-cli against a simulated cluster (scripts/simcluster) and a
// local helvo-cloud. The cases share one cluster and run in order.
#include "campaign_fixture.h"

namespace orvane::e2e {
namespace {

std::string completionStatus(const CliRun& run) {
  const auto done = run.events("validation_complete");
  return done.empty() ? std::string("<none>") : done.back().value("status", "");
}

TEST_F(Campaign, AHealthyClusterPassesThroughTunnelsWithImagesAndModelsFromTheCloud) {
  const CliRun run = cli(QStringLiteral("run"));
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(completionStatus(run), "pass");
  const Json* started = run.operation("start_agents");
  ASSERT_NE(started, nullptr);
  for (const Json& node : (*started)["nodes"]) EXPECT_EQ(node["tunnel_mode"], "ssh") << node.dump();
  const Json* nodeSet = run.nodeSet();
  ASSERT_NE(nodeSet, nullptr);
  EXPECT_EQ((*nodeSet)["data"]["active_node_ids"], Json::array({"gpu-node-01", "gpu-node-02", "gpu-node-03"}));
  EXPECT_TRUE(run.err.contains(QStringLiteral("Container images deployed to nodes."))) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(QStringLiteral("llama31_8b — transferred from cloud"))) << run.err.toStdString();
  const Json* nfs = run.operation("setup_nfs");
  ASSERT_NE(nfs, nullptr);
  // The simulated nodes have no NFS server: the setup fails with the reason, and the campaign goes on.
  EXPECT_EQ((*nfs)["success"], false) << nfs->dump();
  EXPECT_NE(nfs->value("error", "").find("exportfs: command not found"), std::string::npos) << nfs->dump();
}

TEST_F(Campaign, ASecondCampaignFindsImagesModelsAndThenAgentsInPlace) {
  const CliRun run = cli(QStringLiteral("run"));
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(QStringLiteral("Container images already loaded (cached)."))) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(QStringLiteral("llama31_8b — already on nodes, skipped."))) << run.err.toStdString();

  // A campaign re-deploys (and so restarts) the agents; starting them again finds them running.
  const CliRun start = cli(QStringLiteral("start-agents"));
  EXPECT_EQ(start.exitCode, 0) << start.err.toStdString();
  ASSERT_FALSE(start.lines.empty());
  for (const Json& node : start.lines.front()["nodes"])
    EXPECT_EQ(node.value("already_running", false), true) << node.dump();
}

TEST_F(Campaign, AFaultyMultiNodeWorkloadIsIsolatedToItsNode) {
  ASSERT_EQ(sim({"fault", "2", "workload", "inference.llama2_70b.multi_node"}).exitCode, 0);
  const QString report = s_dir->path() + QStringLiteral("/failed-report.pdf");
  const CliRun run = cli(QStringLiteral("run"), {QStringLiteral("--report"), report});
  sim({"heal", "2"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(completionStatus(run), "fail");
  bool isolated = false;
  for (const Json& e : run.events("bisection")) {
    EXPECT_NE(e["data"].value("isolated_node", "gpu-node-02"), "gpu-node-01");
    isolated = isolated || e["data"].value("isolated_node", "") == "gpu-node-02";
  }
  EXPECT_TRUE(isolated) << "no bisection isolated gpu-node-02";

  // The report of the failed campaign names the node and withholds the certificate.
  const QString body = pdfText(report);
  EXPECT_TRUE(body.contains(QStringLiteral("NOT CERTIFIED"))) << body.toStdString();
  EXPECT_TRUE(body.contains(QStringLiteral("gpu-node-02")));
}

TEST_F(Campaign, AnAliasDirectoryWithWeightsStandsForTheModel) {
  // Node 1 holds the weights under the alias name only.
  const Outcome prepared = onNode(1, QStringLiteral("set -e; cd /mnt/shared/models; rm -rf llama2_70b llama2-70b; "
                                                    "mkdir llama2-70b; head -c 4096 /dev/urandom > llama2-70b/model.safetensors"));
  ASSERT_EQ(prepared.exitCode, 0) << prepared.err.toStdString();
  const CliRun run = cli(QStringLiteral("transfer-models"), {QStringLiteral("--model"), QStringLiteral("llama2_70b")});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(QStringLiteral("llama2_70b: found weights via alias llama2-70b on ") + hosts().value(0)))
      << run.err.toStdString();
  const Outcome link = onNode(1, QStringLiteral("readlink /mnt/shared/models/llama2_70b"));
  EXPECT_EQ(link.out.trimmed(), QByteArray("/mnt/shared/models/llama2-70b")) << link.err.toStdString();
}

TEST_F(Campaign, StopContainersSucceedsOnEveryNode) {
  const CliRun run = cli(QStringLiteral("stop-containers"));
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
}

TEST_F(Campaign, ANodeWithoutSshIsDroppedAndNamed) {
  ASSERT_EQ(sim({"fault", "3", "ssh-down"}).exitCode, 0);
  const CliRun run = cli(QStringLiteral("run"));
  sim({"heal", "3"});
  EXPECT_EQ(run.exitCode, 1);  // an operation failed, even though the remaining nodes pass
  const Json* reach = run.operation("test_nodes");
  ASSERT_NE(reach, nullptr);
  EXPECT_EQ((*reach)["nodes"][2]["status"], "unreachable");
  const Json* nodeSet = run.nodeSet();
  ASSERT_NE(nodeSet, nullptr);
  EXPECT_EQ((*nodeSet)["data"]["dropped_hosts"], Json::array({toStd(hosts().value(2))}));
  EXPECT_EQ(completionStatus(run), "pass");
}

}  // namespace
}  // namespace orvane::e2e
