// Whole campaigns through orvane-cli against a simulated cluster (scripts/simcluster) and a
// local helvo-cloud. The cases share one cluster and run in order.
#include "campaign_fixture.h"

#include <functional>
#include <map>

namespace orvane::e2e {
namespace {

std::string completionStatus(const CliRun& run) {
  const auto done = run.events("validation_complete");
  return done.empty() ? std::string("<none>") : done.back().value("status", "");
}

// The validation round's own shared-storage result (through the agents).
Json roundNfsResult(const CliRun& run) {
  for (const Json& line : run.lines)
    if (line.value("stepId", "") == "nfs_setup" && line.contains("data") &&
        (line["data"].contains("nfs_server") || line["data"].contains("error")))
      return line["data"];
  return Json();
}

// setup_nfs over SSH made node 1 the server and mounted its export on the others; the round
// found that in place.
void expectSharedStorageReady(const CliRun& run, const QStringList& hosts) {
  const Json* nfs = run.operation("setup_nfs");
  ASSERT_NE(nfs, nullptr);
  EXPECT_EQ((*nfs)["success"], true) << nfs->dump();
  EXPECT_EQ((*nfs)["server_ip"], toStd(hosts.value(0))) << nfs->dump();
  EXPECT_EQ((*nfs)["clients"], Json::parse(QStringLiteral(R"([{"hostname": "%1", "mounted": true},)"
                                                          R"( {"hostname": "%2", "mounted": true}])")
                                               .arg(hosts.value(1), hosts.value(2))
                                               .toStdString()))
      << nfs->dump();
  const Json round = roundNfsResult(run);
  EXPECT_FALSE(round.contains("error")) << round.dump();
  EXPECT_EQ(round.value("skipped", false), true) << round.dump();
  EXPECT_EQ(round.value("nfs_failed", Json()), Json::array()) << round.dump();
  EXPECT_EQ(round.value("nfs_server", ""), "gpu-node-01") << round.dump();
}

// Runs COMMAND on every node; the outputs in node order.
QStringList onEveryNode(const std::function<Outcome(int, const QString&)>& onNode, const QString& command) {
  QStringList outputs;
  for (int k = 1; k <= 3; ++k) {
    const Outcome o = onNode(k, command);
    EXPECT_EQ(o.exitCode, 0) << "node " << k << ": " << o.err.toStdString();
    outputs << QString::fromUtf8(o.out.trimmed());
  }
  return outputs;
}

TEST_F(Campaign, AHealthyClusterPassesWithSharedStorageImagesThroughTheHubAndModelsOnTheShare) {
  // The cloud on the bridge: the NFS hub can download from it.
  const CliRun run = cli(QStringLiteral("run"), {QStringLiteral("--cloud"), s_bridgeCloudUrl});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(completionStatus(run), "pass");
  const Json* started = run.operation("start_agents");
  ASSERT_NE(started, nullptr);
  for (const Json& node : (*started)["nodes"]) EXPECT_EQ(node["tunnel_mode"], "ssh") << node.dump();
  const Json* nodeSet = run.nodeSet();
  ASSERT_NE(nodeSet, nullptr);
  EXPECT_EQ((*nodeSet)["data"]["active_node_ids"], Json::array({"gpu-node-01", "gpu-node-02", "gpu-node-03"}));
  const QStringList nodes = hosts();
  expectSharedStorageReady(run, nodes);
  const auto sameOnEveryNode = [](const QStringList& outputs) {
    return !outputs.value(0).isEmpty() && outputs.count(outputs.value(0)) == 3;
  };
  const auto shareSources = onEveryNode(onNode, QStringLiteral("findmnt -n -o SOURCE,FSTYPE --target /mnt/shared"));
  const QString exported = nodes.value(0) + QStringLiteral(":/mnt/shared nfs4");
  EXPECT_EQ(shareSources.mid(1), QStringList({exported, exported}));

  // The hub downloaded the tar once into the share; every node loaded that file.
  EXPECT_TRUE(run.err.contains(QStringLiteral("Using NFS hub distribution via %1...").arg(nodes.value(0))))
      << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(QStringLiteral("Loading container images from NFS shared storage...")));
  EXPECT_FALSE(run.err.contains(QStringLiteral("Falling back to copying through this workstation")));
  EXPECT_TRUE(run.err.contains(QStringLiteral("Container images deployed to nodes."))) << run.err.toStdString();
  const auto tars = onEveryNode(onNode, QStringLiteral("sha256sum < /mnt/shared/containers/dist/nvidia/orvane-nvidia.tar && "
                                                       "docker images --format '{{.Repository}}:{{.Tag}}' | "
                                                       "grep -x helvo/orvane:nvidia"));
  EXPECT_TRUE(sameOnEveryNode(tars)) << tars.join(QLatin1Char('|')).toStdString();

  // Each model file went once, to the NFS server; every node reads the same files.
  EXPECT_TRUE(run.err.contains(QStringLiteral("llama31_8b — transferred from cloud"))) << run.err.toStdString();
  const QRegularExpression sent(QStringLiteral("\\[transferModels\\] [^\\n]*llama31_8b/\\S+ -> (\\S+)"));
  QStringList targets;
  for (auto it = sent.globalMatch(run.err); it.hasNext();) targets << it.next().captured(1);
  EXPECT_FALSE(targets.isEmpty()) << run.err.toStdString();
  EXPECT_EQ(targets.count(nodes.value(0)), targets.size()) << targets.join(QLatin1Char(' ')).toStdString();
  const auto weights = onEveryNode(onNode, QStringLiteral("cd /mnt/shared/models/llama31_8b && sha256sum * | sha256sum"));
  EXPECT_TRUE(sameOnEveryNode(weights)) << weights.join(QLatin1Char('|')).toStdString();

  const Json* stopped = run.operation("stop_agents");
  ASSERT_NE(stopped, nullptr);
  EXPECT_EQ((*stopped)["success"], true) << stopped->dump();
  expectNothingLeftOnTheNodes();
}

TEST_F(Campaign, AgentsStartedByOneCommandAreOpenOnlyToTheOperatorsToken) {
  // Agents started by one command and used by the next share the operator's token file.
  const QString tokenFile = s_dir->path() + QStringLiteral("/agent-token");
  QFile token(tokenFile);
  ASSERT_TRUE(token.open(QIODevice::WriteOnly));
  token.write("e2e-operator-token\n");
  token.close();
  const QStringList withToken{QStringLiteral("--agent-token-file"), tokenFile};
  ASSERT_EQ(cli(QStringLiteral("deploy-agents")).exitCode, 0);
  const CliRun start = cli(QStringLiteral("start-agents"), withToken);
  EXPECT_EQ(start.exitCode, 0) << start.err.toStdString();
  const CliRun again = cli(QStringLiteral("start-agents"), withToken);
  ASSERT_FALSE(again.lines.empty());
  for (const Json& node : again.lines.front()["nodes"])
    EXPECT_EQ(node.value("already_running", false), true) << node.dump();

  // Only the token opens the agent: from the workstation over the bridge, or from the node itself.
  const QString agent = QStringLiteral("http://%1:9200/").arg(hosts().value(0));
  const QString body = QStringLiteral(R"({"jsonrpc":"2.0","id":1,"method":"message/send","params":{"message":)"
                                      R"({"parts":[{"kind":"data","data":{"skill":"gpu-metrics"}}]}}})");
  const auto status = [&](const QStringList& extra) {
    const Outcome o = runProgram(QStringLiteral("curl"),
                                 QStringList{"-s", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                                             "Content-Type: application/json", "--data", body, agent} + extra,
                                 s_env, s_dir->path(), 30000);
    return o.out;
  };
  EXPECT_EQ(status({}), QByteArray("401"));
  EXPECT_EQ(status({"-H", "Authorization: Bearer wrong"}), QByteArray("401"));
  EXPECT_EQ(status({"-H", "Authorization: Bearer e2e-operator-token"}), QByteArray("200"));
  const Outcome local = onNode(2, QStringLiteral("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:9200/health; "
                                                 "curl -s -o /dev/null -w ' %{http_code}' --data '{}' http://127.0.0.1:9200/"));
  EXPECT_EQ(local.out, QByteArray("200 401"));

  const CliRun stop = cli(QStringLiteral("stop-agents"));
  EXPECT_EQ(stop.exitCode, 0) << stop.err.toStdString();
  ASSERT_FALSE(stop.lines.empty());
  for (const Json& node : stop.lines.front()["nodes"]) EXPECT_EQ(node["stopped"], true) << node.dump();
  expectNothingLeftOnTheNodes();
}

TEST_F(Campaign, AFaultyMultiNodeWorkloadIsIsolatedAndAHungCheckTimesOut) {
  ASSERT_EQ(sim({"fault", "2", "workload", "inference.llama2_70b.multi_node"}).exitCode, 0);
  // The hang is on the faulty node too, so a rerun of the suspects leaves node 3 out.
  ASSERT_EQ(sim({"fault", "2", "hang", "stress.gemm"}).exitCode, 0);
  const QString report = s_dir->path() + QStringLiteral("/failed-report.pdf");
  const CliRun run = cli(QStringLiteral("run"), {QStringLiteral("--report"), report, QStringLiteral("--check-timeout"),
                                                 QStringLiteral("30")});
  sim({"heal", "2"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(completionStatus(run), "fail");

  // A later campaign finds shared storage, images and models in place; the cloud on loopback
  // means no hub route, since no node could download from it.
  expectSharedStorageReady(run, hosts());
  EXPECT_TRUE(run.err.contains(QStringLiteral("Not using NFS hub %1: helvo-cloud is at the loopback address 127.0.0.1, "
                                              "which the nodes cannot reach; copying through this workstation.")
                                   .arg(hosts().value(0))))
      << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(QStringLiteral("Container images already loaded (cached)."))) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(QStringLiteral("llama31_8b — already on nodes, skipped."))) << run.err.toStdString();

  // The hung check failed on node 2 alone, by its deadline; the run went on.
  std::map<std::string, Json> gemm;
  for (const Json& e : run.events("test_result"))
    if (e["data"].value("test_id", "") == "stress.gemm") gemm[e["data"].value("node", "")] = e["data"];
  ASSERT_EQ(gemm.size(), 3u) << run.err.toStdString();
  EXPECT_EQ(gemm["gpu-node-02"].value("status", ""), "FAILED") << gemm["gpu-node-02"].dump();
  EXPECT_NE(gemm["gpu-node-02"].dump().find("check timed out after 30 s"), std::string::npos) << gemm["gpu-node-02"].dump();
  for (const char* node : {"gpu-node-01", "gpu-node-03"}) EXPECT_EQ(gemm[node].value("status", ""), "PASSED") << node;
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
  EXPECT_TRUE(body.contains(QStringLiteral("timed out"))) << body.toStdString();
}

// Follows the faulty campaign, on its run history: once the node is repaired, its suspect
// (node 2, isolated by the bisection, whose hung check failed too) runs again with node 1,
// which passed everything, as its partner; node 3 stays out.
TEST_F(Campaign, TheSuspectsOfTheFaultyCampaignRunAgainWithOnePassingNode) {
  const Outcome o = runProgram(QStringLiteral(ORVANE_CLI_PATH),
                               {"run", "--json", "--rerun-suspects", "latest", "--identity", s_identity, "--cloud",
                                s_cloudUrl},
                               s_env, s_dir->path(), 900000);
  CliRun run{o.exitCode, {}, QString::fromUtf8(o.err)};
  for (const QByteArray& line : o.out.split('\n'))
    if (!line.trimmed().isEmpty()) run.lines.push_back(Json::parse(line.toStdString(), nullptr, false));
  const Json* chosen = run.operation("rerun_suspects");
  ASSERT_NE(chosen, nullptr) << "the faulty campaign must run first: " << run.err.toStdString();
  EXPECT_EQ((*chosen)["suspects"], Json::array({"gpu-node-02"})) << chosen->dump();
  EXPECT_EQ((*chosen)["partner"], "gpu-node-01") << chosen->dump();
  EXPECT_EQ((*chosen)["hosts"], toJson(hosts().mid(0, 2))) << chosen->dump();
  const Json* nodes = run.nodeSet();
  ASSERT_NE(nodes, nullptr) << run.err.toStdString();
  EXPECT_EQ((*nodes)["data"]["active_hosts"], (*chosen)["hosts"]) << nodes->dump();
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(completionStatus(run), "pass");

  // Against the faulty campaign: node 3 was left out, the hung check passes now, and nothing
  // got worse.
  const Outcome compared = runProgram(QStringLiteral(ORVANE_CLI_PATH), {"compare", "--json", "previous", "latest"}, s_env,
                                      s_dir->path(), 60000);
  ASSERT_EQ(compared.exitCode, 0) << compared.err.toStdString();
  const Json c = Json::parse(compared.out.toStdString(), nullptr, false);
  EXPECT_EQ(c["before"], (*chosen)["run"]);
  EXPECT_EQ(c["nodes_missing"], Json::array({toStd(hosts().value(2)) + " (gpu-node-03)"})) << c.dump();
  bool gemm = false;
  for (const Json& change : c["status_changes"]) {
    EXPECT_EQ(change["regression"], false) << change.dump();
    gemm = gemm || (change["node"] == toStd(hosts().value(1)) + " (gpu-node-02)" && change["test_id"] == "stress.gemm" &&
                    change["before"] == "FAILED" && change["after"] == "PASSED");
  }
  EXPECT_TRUE(gemm) << c.dump();
  expectNothingLeftOnTheNodes();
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

TEST_F(Campaign, ANodeWithoutSshIsDroppedAndNamed) {
  ASSERT_EQ(sim({"fault", "3", "ssh-down"}).exitCode, 0);
  // One retry (5 s) shows the schedule; the whole ladder is a unit test.
  const CliRun run = cli(QStringLiteral("run"), {QStringLiteral("--reachability-attempts"), QStringLiteral("2")});
  sim({"heal", "3"});
  EXPECT_EQ(run.exitCode, 1);  // an operation failed, even though the remaining nodes pass
  EXPECT_TRUE(run.err.contains(QStringLiteral("retrying in 5s (attempt 2/2)"))) << run.err.toStdString();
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
