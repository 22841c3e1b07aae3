// Slurm command lines and the parsing of what scontrol prints, and what a round's events make
// of each node (drain, resume).
#include "cluster/slurm_commands.h"
#include "cluster/slurm_node_verdicts.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct CommandCase {
  const char* name;
  QStringList actual;
  QStringList expected;
};

TEST(SlurmCommands, AreArgvWithValuesThatCannotBecomeOptions) {
  SlurmOptions all;
  all.partition = QStringLiteral("gpu");
  all.nodes = 4;
  all.timeLimit = QStringLiteral("2:00:00");
  all.account = QStringLiteral("ops");
  SlurmOptions listed;
  listed.nodeList = QStringLiteral("gpu-[01-04]");
  const SlurmAgentFiles files = slurmAgentFiles(QStringLiteral("42"), QStringLiteral("9f3a"));
  const std::vector<CommandCase> cases{
      {"salloc with every option", sallocCommand(all, QStringLiteral("orvane-s1")),
       {"salloc", "--no-shell", "--exclusive", "--job-name=orvane-s1", "--partition=gpu", "--nodes=4",
        "--time=2:00:00", "--account=ops"}},
      {"salloc by node list, cluster defaults", sallocCommand(listed, QStringLiteral("orvane-s1")),
       {"salloc", "--no-shell", "--exclusive", "--job-name=orvane-s1", "--nodelist=gpu-[01-04]"}},
      {"files named after the job and a nonce", {files.binary, files.token},
       {"/tmp/orvane-42-9f3a-helvo-agent", "/tmp/orvane-42-9f3a-token"}},
      {"sbcast keeps the token's mode and never writes into a file already there",
       sbcastCommand("42", "/w/token", files.token),
       {"sbcast", "--jobid=42", "--preserve", "/w/token", "/tmp/orvane-42-9f3a-token"}},
      {"agents: one per node, token by file, node ids in allocation order",
       agentStepCommand("42", 3, files, 9200),
       {"srun", "--jobid=42", "--nodes=3", "--ntasks=3", "--ntasks-per-node=1", "--job-name=orvane-agents", "--kill-on-bad-exit=0",
        "--export=ALL,A2A_PORT=9200,EXTERNAL_A2A_PORT=9200,HELVO_AGENT_TOKEN_FILE=/tmp/orvane-42-9f3a-token", "sh", "-c",
        "NODE_ID=$(printf 'gpu-node-%02d' $((SLURM_NODEID + 1))) exec \"$0\"", "/tmp/orvane-42-9f3a-helvo-agent"}},
      {"end the agents' step", signalStepCommand("42.0", "TERM"), {"scancel", "--signal=TERM", "42.0"}},
      {"release", cancelCommand("42"), {"scancel", "42"}},
      {"release a request not yet granted", cancelByNameCommand("orvane-s1"), {"scancel", "--name=orvane-s1"}},
      {"drain with our reason", drainCommand("gpu-02", drainReason("stress.gemm", "s1")),
       {"scontrol", "update", "NodeName=gpu-02", "State=DRAIN", "Reason=orvane: stress.gemm failed (s1)"}},
      {"resume", resumeCommand("gpu-02"), {"scontrol", "update", "NodeName=gpu-02", "State=RESUME"}},
      {"node details, one line each", showNodesCommand("gpu-[01-02]"),
       {"scontrol", "-o", "show", "node", "gpu-[01-02]"}},
      {"through a login node: one quoted remote command, the host after --",
       throughSsh("login1", drainCommand("gpu-02", "orvane: x failed (it's)")),
       {"ssh", "-o", "BatchMode=yes", "--", "login1",
        "'scontrol' 'update' 'NodeName=gpu-02' 'State=DRAIN' 'Reason=orvane: x failed (it'\\''s)'"}},
  };
  for (const CommandCase& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;

  const QStringList cleanup = cleanupStepCommand("42", 3, files);
  ASSERT_GE(cleanup.size(), 3);
  EXPECT_EQ(cleanup.mid(cleanup.size() - 2), QStringList({files.binary, files.token}));
  EXPECT_TRUE(cleanup.contains("--overlap"));
  EXPECT_TRUE(cleanup.contains("--nodes=3") && cleanup.contains("--ntasks=3"));
}

TEST(SlurmCommands, OptionsThatCannotWorkAreUsageErrors) {
  const auto error = [](auto change) {
    SlurmOptions o;
    change(o);
    return slurmOptionsError(o).has_value();
  };
  EXPECT_FALSE(error([](SlurmOptions& o) { o.nodes = 2; o.partition = "sim"; }));
  EXPECT_TRUE(error([](SlurmOptions& o) { o.nodes = 2; o.nodeList = "a,b"; }));
  EXPECT_TRUE(error([](SlurmOptions& o) { o.nodes = 0; }));
  EXPECT_TRUE(error([](SlurmOptions& o) { o.loginHost = "-oProxyCommand=x"; }));
  EXPECT_TRUE(error([](SlurmOptions& o) { o.partition = "--uid=0"; }));
  EXPECT_TRUE(error([](SlurmOptions& o) { o.account = "a\nb"; }));
}

TEST(SlurmOutput, JobIdsNodeListsAndHostnames) {
  EXPECT_EQ(grantedJobId("salloc: Pending job allocation 17\nsalloc: job 17 queued and waiting for resources\n"
                         "salloc: job 17 has been allocated resources\nsalloc: Granted job allocation 17\n"),
            QString("17"));
  EXPECT_EQ(grantedJobId("salloc: error: Job submit/allocate failed: Invalid account"), std::nullopt);
  EXPECT_EQ(jobNodeList("JobId=17 JobName=orvane UserId=root(0) NodeList=simnode-[1-3] BatchHost=simnode-1 "
                        "NumNodes=3"),
            QString("simnode-[1-3]"));
  EXPECT_EQ(jobNodeList("JobId=17 JobName=orvane ReqNodeList=(null) NodeList=(null) NumNodes=3"), std::nullopt);
  EXPECT_EQ(parseHostnames("simnode-1\nsimnode-2\n\nsimnode-3\n"), QStringList({"simnode-1", "simnode-2", "simnode-3"}));
}

TEST(SlurmOutput, ShowNodeLinesWithSpacesInValues) {
  // As slurm-wlm 22.05 prints them (trimmed): OS and Reason hold spaces, fields may be two apart.
  const QString output = QStringLiteral(
      "NodeName=simnode-1 Arch=x86_64 CoresPerSocket=1  CPUAlloc=0 NodeAddr=10.213.0.11 NodeHostName=simnode-1 "
      "OS=Linux 6.1.0 #1 SMP PREEMPT_DYNAMIC  RealMemory=1 State=IDLE ThreadsPerCore=1 Partitions=sim\n"
      "NodeName=simnode-2 Arch=x86_64 NodeAddr=10.213.0.12 State=IDLE+DRAIN Partitions=sim "
      "Reason=orvane: inference.llama2_70b.multi_node failed (4c96) [root@2026-12-16T07:40:03]\n"
      "NodeName=gpu7 Arch=aarch64 State=MIXED+DRAIN Reason=fan failure, ticket 88 [admin@2026-12-01T10:00:00]\n"
      "NodeName=gpu8 State=DOWN+NOT_RESPONDING Reason=Not responding [slurm@2026-12-01T10:00:00]\n");
  struct Expected {
    const char* name;
    const char* address;
    const char* arch;
    const char* state;
    const char* reason;
    bool drained;
    bool ours;
  };
  const std::vector<Expected> expected{
      {"simnode-1", "10.213.0.11", "x86_64", "IDLE", "", false, false},
      {"simnode-2", "10.213.0.12", "x86_64", "IDLE+DRAIN", "orvane: inference.llama2_70b.multi_node failed (4c96)", true,
       true},
      {"gpu7", "gpu7", "aarch64", "MIXED+DRAIN", "fan failure, ticket 88", true, false},
      {"gpu8", "gpu8", "", "DOWN+NOT_RESPONDING", "Not responding", false, false},
  };
  const std::vector<SlurmNode> nodes = parseShowNodes(output);
  ASSERT_EQ(nodes.size(), expected.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Expected& e = expected[i];
    EXPECT_EQ(nodes[i].name, e.name);
    EXPECT_EQ(nodes[i].address, e.address) << e.name;
    EXPECT_EQ(nodes[i].arch, e.arch) << e.name;
    EXPECT_EQ(nodes[i].state, e.state) << e.name;
    EXPECT_EQ(nodes[i].reason, e.reason) << e.name;
    EXPECT_EQ(nodes[i].drained(), e.drained) << e.name;
    EXPECT_EQ(isOrvaneReason(nodes[i].reason), e.ours) << e.name;
  }
  EXPECT_EQ(agentArchitecture(nodes[2].arch), QString("arm64"));
  EXPECT_EQ(agentArchitecture(nodes[0].arch), QString("amd64"));
  EXPECT_TRUE(parseShowNodes("No nodes in the system\n").empty());
}

ValidationEvent testResult(const char* step, const char* check, const char* node, bool passed) {
  return {"test_result", QString(step), QString(check), QString(passed ? "pass" : "fail"), {},
          Json{{"node", node}, {"test_id", check}}};
}

ValidationEvent nodeSet() {
  return {"step_start", QString("preflight.nodes"), std::nullopt, std::nullopt, {},
          Json{{"active_hosts", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
               {"active_node_ids", {"gpu-node-01", "gpu-node-02", "gpu-node-03"}}}};
}

ValidationEvent isolated(const char* step, const char* node) {
  return {"bisection", QString(step), std::nullopt, std::nullopt, {}, Json{{"isolated_node", node}}};
}

ValidationEvent complete() { return {"validation_complete", std::nullopt, std::nullopt, QString("fail"), {}, {}}; }

TEST(SlurmNodeVerdicts, DrainsIsolatedAndPerNodeFailuresAndResumesOnlyCleanNodesOfACompleteRound) {
  struct Case {
    const char* name;
    std::vector<ValidationEvent> events;
    std::vector<std::pair<QString, QString>> failed;
    QStringList passed;
  };
  const std::vector<Case> cases{
      {"a multi-node failure blames no one until bisection isolates a node",
       {nodeSet(), testResult("R2", "inference.llama2_70b.multi_node", "gpu-node-01", false),
        testResult("R2", "inference.llama2_70b.multi_node", "gpu-node-01", true),
        isolated("R2", "gpu-node-02"), complete()},
       {{"gpu-node-02", "inference.llama2_70b.multi_node"}},
       {"gpu-node-03"}},
      {"gating and per-node failures drain; one node once, by its first check",
       {nodeSet(), testResult("R1", "health.1.3", "gpu-node-03", false),
        testResult("R4", "stress.gemm", "gpu-node-03", false), testResult("R4", "stress.gemm", "gpu-node-01", false),
        complete()},
       {{"gpu-node-03", "health.1.3"}, {"gpu-node-01", "stress.gemm"}},
       {"gpu-node-02"}},
      {"an unknown isolated node drains nothing",
       {nodeSet(), isolated("R3", "unknown"), complete()}, {}, {"gpu-node-01", "gpu-node-02", "gpu-node-03"}},
      {"without the completion nothing counts as passed",
       {nodeSet(), testResult("R1", "health.1.1", "gpu-node-01", true)}, {}, {}},
  };
  for (const Case& c : cases) {
    SlurmNodeVerdicts verdicts;
    for (const ValidationEvent& e : c.events) verdicts.onEvent(e);
    EXPECT_EQ(verdicts.failed(), c.failed) << c.name;
    EXPECT_EQ(verdicts.passed(), c.passed) << c.name;
    EXPECT_EQ(verdicts.hostOf("gpu-node-02"), QString("10.0.0.2")) << c.name;
  }
}

}  // namespace
}  // namespace orvane
