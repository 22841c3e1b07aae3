#include "clients/a2a_client.h"
#include "common/errors.h"
#include "engine/nfs_exports.h"
#include "engine/nfs_setup.h"
#include "support/await.h"
#include "support/fake_agent.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace orvane {
namespace {

using test::await;
using test::FakeAgent;
using test::FakeReply;

constexpr qint64 kTiB = 1099511627776;
constexpr qint64 kGiB = 1073741824;

// ---------------------------------------------------------------------------------------
// Pure decisions

NodeInfo node(const char* id, std::optional<UnusedDevice> device, int freeGb, bool gpu,
              std::vector<NfsMount> mounts = {}) {
  NodeInfo n;
  n.nodeId = QString::fromUtf8(id);
  n.unusedDevice = std::move(device);
  n.freeSpaceGb = freeGb;
  n.hasGpu = gpu;
  n.hasNfsMounts = !mounts.empty();
  n.nfsMounts = std::move(mounts);
  return n;
}

UnusedDevice disk(const char* name, qint64 bytes, bool nvme) { return {QString::fromUtf8(name), bytes, nvme}; }

TEST(NfsScoring, PrefersLargeNvmeAvoidsGpuAndNfsClients) {
  const NfsMount someShare{QStringLiteral("/data"), QStringLiteral("nas:/vol")};
  const struct {
    const char* what;
    NodeInfo node;
    int expected;
  } cases[] = {
      {"1.8T NVMe, GPU", node("a", disk("nvme1n1", qint64(1.8 * kTiB), true), 20, true), 700},
      {"1.8T NVMe, no GPU", node("a", disk("nvme1n1", qint64(1.8 * kTiB), true), 20, false), 800},
      {"exactly 100 GiB NVMe", node("a", disk("nvme1n1", 100 * kGiB, true), 20, true), 700},
      {"500 GiB rotational", node("a", disk("sdb", 500 * kGiB, false), 20, true), 500},
      {"50 GiB disk: no base, no free-space points", node("a", disk("sdb", 50 * kGiB, false), 900, true), 0},
      {"50 GiB NVMe without GPU", node("a", disk("nvme1n1", 50 * kGiB, true), 900, false), 100},
      {"no disk, 80 GiB free", node("a", std::nullopt, 80, true), -420},
      {"no disk, 80 GiB free, no GPU", node("a", std::nullopt, 80, false), -320},
      {"no disk, 150 GiB free", node("a", std::nullopt, 150, true), 150},
      {"NVMe but already an NFS client", node("a", disk("nvme1n1", 2 * kTiB, true), 20, true, {someShare}), -300},
      {"no disk and an NFS client", node("a", std::nullopt, 80, true, {someShare}), -1420},
  };
  std::vector<NodeInfo> nodes;
  for (const auto& c : cases) nodes.push_back(c.node);
  scoreAll(nodes);
  for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i].score, cases[i].expected) << cases[i].what;
}

// The export names single node addresses; whatever the probes report, never a network.
TEST(NfsExportClients, OnlyNodeAddressesFromProbeOutputs) {
  const struct {
    const char* what;
    QList<std::pair<const char*, const char*>> nodes;  // campaign address, probe output
    QStringList expected;
  } cases[] = {
      {"a public address", {{"203.0.113.7", "interface=eth0 203.0.113.7/24\naddresses=203.0.113.7"}}, {"203.0.113.7"}},
      {"docker0 beside the node's address, reached through a tunnel",
       {{"", "interface=eth0 10.0.1.5/24\ninterface=docker0 172.17.0.1/16\naddresses=10.0.1.5 172.17.0.1"}},
       {"10.0.1.5"}},
      {"several interfaces; bridges, veths and link-local left out",
       {{"10.0.1.5",
         "interface=eth0 10.0.1.5/24\ninterface=ib0 192.168.50.5/16\ninterface=br-3f2a 172.18.0.1/16\n"
         "interface=veth9@if4 10.42.0.1/24\ninterface=eth1 169.254.1.1/16\naddresses=ignored 10.0.1.5"}},
       {"10.0.1.5", "192.168.50.5"}},
      {"no ip tool: hostname -I alone, loopback and link-local left out",
       {{"", "addresses=127.0.1.1 10.0.1.5 169.254.7.7 fe80::1"}}, {"10.0.1.5"}},
      {"raw hostname -I output", {{"", "127.0.0.1 10.0.1.5 \n"}}, {"10.0.1.5"}},
      {"names, repeats across nodes, a hostile name dropped",
       {{"gpu-a", "interface=eth0 10.0.1.5/24"}, {"10.0.1.6", "interface=eth0 10.0.1.6/24\ninterface=eth0 10.0.1.5/24"},
        {"bad host;reboot", "addresses=10.0.1.7"}, {"*", ""}, {"0.0.0.0", ""}},
       {"gpu-a", "10.0.1.5", "10.0.1.6", "10.0.1.7"}},
      {"no address at all", {{"", "addresses=\n"}, {"", "hostname: invalid option -- 'I'"}, {"", ""}}, {}},
  };
  for (const auto& c : cases) {
    QList<ExportNode> nodes;
    for (const auto& [campaign, probe] : c.nodes)
      nodes.append(ExportNode{QString::fromUtf8(campaign), parseNodeAddresses(QString::fromUtf8(probe))});
    const QStringList clients = nfsExportClients(nodes);
    EXPECT_EQ(clients, c.expected) << c.what;
    const QString line = nfsExportLine(QStringLiteral("/mnt/shared"), clients);
    EXPECT_FALSE(line.contains(QLatin1Char('*')) || line.contains(QStringLiteral("/0")) ||
                 line.contains(QStringLiteral("/24")))
        << c.what << ": " << line.toStdString();
  }
  EXPECT_EQ(nfsExportLine(QStringLiteral("/mnt/shared"), {"10.0.1.5", "gpu-b"}),
            QStringLiteral("/mnt/shared 10.0.1.5(rw,sync,no_subtree_check,no_root_squash) "
                           "gpu-b(rw,sync,no_subtree_check,no_root_squash)"));
}

NodeInfo mounting(const char* id, const char* ip, std::vector<NfsMount> mounts) {
  NodeInfo n = node(id, std::nullopt, 80, true, std::move(mounts));
  n.ip = QString::fromUtf8(ip);
  return n;
}

NfsMount shared(const char* source) { return {QStringLiteral("/mnt/shared"), QString::fromUtf8(source)}; }

TEST(NfsClusterWideMount, RecognisesCompleteAndServerlessMounts) {
  const NfsMount other{QStringLiteral("/data"), QStringLiteral("nas:/vol")};
  const struct {
    const char* what;
    std::vector<NodeInfo> nodes;
    QStringList nodeIds;
    const char* server;  // nullptr: none
    const char* host;
    const char* source;
  } cases[] = {
      {"every node mounts one host; the first node's first source is kept",
       {mounting("n1", "10.0.0.1", {other, shared("10.0.0.9:/export"), shared("10.0.0.9:/export2")}),
        mounting("n2", "10.0.0.2", {shared("10.0.0.9:/export")})},
       {"n2", "n1"}, "n1", "10.0.0.9", "10.0.0.9:/export"},
      {"the node without the mount is the server, by address",
       {mounting("n1", "10.0.0.9", {}), mounting("n2", "10.0.0.2", {shared("10.0.0.9:/export")}),
        mounting("n3", "10.0.0.3", {shared("10.0.0.9:/export")})},
       {"n1", "n2", "n3"}, "n1", "10.0.0.9", "10.0.0.9:/export"},
      {"the node without the mount is the server, by node id",
       {mounting("n1", "10.0.0.1", {shared(" storage-1:/export ")}), mounting("storage-1", "10.0.0.2", {})},
       {"n1", "storage-1"}, "storage-1", "storage-1", " storage-1:/export "},
      {"the node without the mount is not the server",
       {mounting("n1", "10.0.0.1", {}), mounting("n2", "10.0.0.2", {shared("10.0.0.9:/export")})},
       {"n1", "n2"}, nullptr, nullptr, nullptr},
      {"two nodes without the mount",
       {mounting("n1", "10.0.0.9", {}), mounting("n2", "10.0.0.2", {}), mounting("n3", "10.0.0.3", {shared("10.0.0.9:/x")})},
       {"n1", "n2", "n3"}, nullptr, nullptr, nullptr},
      {"two server hosts",
       {mounting("n1", "10.0.0.1", {shared("10.0.0.9:/x")}), mounting("n2", "10.0.0.2", {shared("10.0.0.8:/x")})},
       {"n1", "n2"}, nullptr, nullptr, nullptr},
      {"sources without a host",
       {mounting("n1", "10.0.0.1", {shared("tmpfs")}), mounting("n2", "10.0.0.2", {shared("")})},
       {"n1", "n2"}, nullptr, nullptr, nullptr},
      {"shares elsewhere only",
       {mounting("n1", "10.0.0.1", {other}), mounting("n2", "10.0.0.2", {other})},
       {"n1", "n2"}, nullptr, nullptr, nullptr},
      {"some node was not inspected",
       {mounting("n1", "10.0.0.1", {shared("10.0.0.9:/x")}), mounting("n2", "10.0.0.2", {shared("10.0.0.9:/x")})},
       {"n1", "n2", "n3"}, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto found = hasClusterWideMount(c.nodes, c.nodeIds);
    if (!c.server) {
      EXPECT_FALSE(found) << c.what;
      continue;
    }
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(found->serverNodeId, QString::fromUtf8(c.server)) << c.what;
    EXPECT_EQ(found->serverHost, QString::fromUtf8(c.host)) << c.what;
    EXPECT_EQ(found->source, QString::fromUtf8(c.source)) << c.what;
  }
}

// ---------------------------------------------------------------------------------------
// Simulated nodes behind fake agents

constexpr const char* kNoDisks = R"({"blockdevices": []})";

std::string lsblk(const std::string& name, const std::string& size, bool rotational) {
  return R"({"blockdevices": [
    {"name":"sda","size":"100G","type":"disk","mountpoint":null,"fstype":null,"rota":"1",
     "children":[{"name":"sda1","size":"100G","type":"part","mountpoint":"/","fstype":"ext4","rota":"1"}]},
    {"name":")" + name + R"(","size":")" + size + R"(","type":"disk","mountpoint":null,"fstype":null,"rota":")" +
         (rotational ? "1" : "0") + R"("}]})";
}

FakeReply output(const std::string& raw, int exitCode = 0) {
  return FakeReply::of(Json{{"exit_code", exitCode}, {"raw_output", raw}});
}

FakeReply rpcError(const std::string& message) {
  FakeReply reply;
  reply.rpcError = message;
  return reply;
}

struct NodeSetup {
  std::string id;
  std::string ips;  // the address probe's output
  std::string lsblk = kNoDisks;
  bool gpu = true;
  int freeGb = 80;
  std::string nfs = "NONE\n";
  int delayMs = 0;
};

// A node whose agent answers the probes from its setup and reports success for every step.
class SimNode {
 public:
  explicit SimNode(NodeSetup setup) : m_setup(std::move(setup)), agent(m_setup.id) {
    agent.addRule([setup = m_setup](const Json& request) -> std::optional<FakeReply> {
      const std::string testId = request.value("test_id", "");
      std::optional<FakeReply> reply;
      if (testId == "nfs_setup.inspect.disk_space")
        reply = output("Avail Mounted on Type\n " + std::to_string(setup.freeGb) + "G / ext4\n");
      else if (testId == "nfs_setup.inspect.block_devices")
        reply = output(setup.lsblk);
      else if (testId == "nfs_setup.inspect.gpu_check")
        reply = output(setup.gpu ? "GPU 0: Simulated H100 (UUID: GPU-1)\n" : "NO_GPU\n");
      else if (testId == "nfs_setup.inspect.existing_nfs")
        reply = output(setup.nfs);
      else if (testId == "nfs_setup.inspect.node_ip")
        reply = output(setup.ips + " \n");
      else if (testId == "nfs_setup.server.format_device")
        reply = output("Writing superblocks and filesystem accounting information: done\nFORMAT_OK\n");
      else if (testId == "nfs_setup.server.mount_device" || testId == "nfs_setup.client.mount")
        reply = output("MOUNT_OK\n");
      else if (testId == "nfs_setup.client.verify")
        reply = output("verify-" + setup.id + "\nMOUNT_OK\n");
      else
        reply = output("");
      reply->delayMs = setup.delayMs;
      return reply;
    });
  }

  QString id() const { return QString::fromStdString(m_setup.id); }
  QString url() const { return agent.url(); }
  void answer(const std::string& testId, FakeReply reply) { agent.on("host-check", testId, std::move(reply)); }

  // The setup steps this node was asked to run, in order, with their time-outs.
  std::vector<std::pair<std::string, int>> steps() const {
    std::vector<std::pair<std::string, int>> out;
    for (const Json& r : agent.received()) {
      const std::string testId = r.value("test_id", "");
      if (testId.rfind("nfs_setup.inspect.", 0) != 0) out.emplace_back(testId, r.value("timeout_seconds", -1));
    }
    return out;
  }

  // The script sent with a "bash -c" step.
  QString script(const std::string& testId) const {
    for (const Json& r : agent.received())
      if (r.value("test_id", "") == testId) {
        EXPECT_EQ(r["command"], "bash");
        EXPECT_EQ(r["args"][0], "-c");
        return QString::fromStdString(r["args"][1].get<std::string>());
      }
    ADD_FAILURE() << "no " << testId << " request";
    return {};
  }

  std::vector<QString> scripts() const {
    std::vector<QString> out;
    for (const Json& r : agent.received())
      if (r.value("command", "") == "bash") out.push_back(QString::fromStdString(r["args"][1].get<std::string>()));
    return out;
  }

 private:
  NodeSetup m_setup;

 public:
  FakeAgent agent;
};

class Cluster {
 public:
  Cluster(std::initializer_list<NodeSetup> setups) {
    for (const NodeSetup& setup : setups) m_nodes.push_back(std::make_unique<SimNode>(setup));
  }
  SimNode& operator[](size_t i) { return *m_nodes[i]; }
  QStringList ids() const {
    QStringList out;
    for (const auto& n : m_nodes) out << n->id();
    return out;
  }
  QStringList urls() const {
    QStringList out;
    for (const auto& n : m_nodes) out << n->url();
    return out;
  }

 private:
  std::vector<std::unique_ptr<SimNode>> m_nodes;
};

// Runs bash without touching anything: `-n` only parses, an assignment only prints.
struct BashRun {
  int exitCode = -1;
  QString output;
};

BashRun runBash(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess bash;
  bash.setProcessEnvironment(env);
  bash.setProcessChannelMode(QProcess::MergedChannels);
  bash.start(QStandardPaths::findExecutable(QStringLiteral("bash")), args);
  if (!bash.waitForFinished(10000)) return {};
  return {bash.exitCode(), QString::fromUtf8(bash.readAll())};
}

// The value the script assigns to `variable`, as bash reads it.
QString shellValue(const QString& script, const QString& variable) {
  for (const QString& line : script.split(QLatin1Char('\n')))
    if (line.startsWith(variable + QLatin1Char('=')))
      return runBash({QStringLiteral("-c"), line + QStringLiteral("\nprintf %s \"$") + variable + QLatin1Char('"')}).output;
  ADD_FAILURE() << "no assignment of " << variable.toStdString();
  return {};
}

class NfsSetupTest : public ::testing::Test {
 protected:
  A2aClient client;
};

// ---------------------------------------------------------------------------------------
// Command form

TEST_F(NfsSetupTest, HostCheckSendsCommandFormAndJoinsTextAndOutput) {
  FakeAgent agent("n1");
  const struct {
    FakeReply reply;
    const char* expected;
  } cases[] = {
      {FakeReply::of(Json{{"exit_code", 0}, {"raw_output", "out\n"}}, "text:"), "text:out\n"},
      {FakeReply::of(Json{{"exit_code", 1}, {"raw_output", "only output"}}), "only output"},
      {FakeReply::of(Json(), "only text"), "only text"},
      {FakeReply::of(Json{{"exit_code", 0}}), ""},
  };
  for (const auto& c : cases) {
    agent.on("host-check", "", c.reply);
    EXPECT_EQ(await(hostCheck(client, agent.url(), "n1", "t.1", {"-c", "echo hi"}, "bash", 120)),
              QString::fromUtf8(c.expected));
  }
  EXPECT_EQ(toBytes(agent.received().front()),
            QByteArray(R"({"skill":"host-check","test_id":"t.1","node_id":"n1","command":"bash",)"
                       R"("args":["-c","echo hi"],"timeout_seconds":120})"));

  agent.on("host-check", "", rpcError("no such command"));
  try {
    await(hostCheck(client, agent.url(), "n1", "t.1", {}, "lsblk"));
    ADD_FAILURE() << "agent error swallowed";
  } catch (const A2aException& e) {
    EXPECT_EQ(errorText(e), QStringLiteral("A2aException: no such command"));
  }
}

TEST_F(NfsSetupTest, HostCheckOkDecidesOnExitCode) {
  FakeAgent agent("n1");
  FakeReply unavailable;
  unavailable.httpStatus = 503;
  const struct {
    const char* what;
    FakeReply reply;
    bool expected;
  } cases[] = {
      {"no data part", FakeReply::of(Json(), "done"), true},
      {"no exit code", FakeReply::of(Json{{"raw_output", "x"}}), true},
      {"exit code 0", output("x", 0), true},
      {"exit code 1", output("x", 1), false},
      {"exit code -9", output("", -9), false},
      {"exit code not a number", FakeReply::of(Json{{"exit_code", "0"}}), false},
      {"agent error", rpcError("busy"), false},
      {"agent unavailable", unavailable, false},
  };
  for (const auto& c : cases) {
    agent.on("host-check", "", c.reply);
    EXPECT_EQ(await(hostCheckOk(client, agent.url(), "n1", "t.2", {"-c", "true"})), c.expected) << c.what;
  }
  const Json last = agent.received().back();
  EXPECT_EQ(last["command"], "bash");
  EXPECT_EQ(last["timeout_seconds"], 300);
}

// ---------------------------------------------------------------------------------------
// Inspection

TEST_F(NfsSetupTest, InspectNodeReadsAllFiveProbes) {
  SimNode sim({.id = "n1", .ips = "127.0.0.1 10.0.1.5 172.17.0.1", .lsblk = lsblk("nvme1n1", "1.8T", false),
               .gpu = false, .freeGb = 420, .nfs = "/data nas:/vol\n"});
  const auto info = await(inspectNode(client, sim.url(), "n1"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->nodeId, QStringLiteral("n1"));
  EXPECT_EQ(info->url, sim.url());
  EXPECT_EQ(info->ip, QStringLiteral("10.0.1.5"));
  EXPECT_EQ(info->freeSpaceGb, 420);
  EXPECT_FALSE(info->hasGpu);
  EXPECT_TRUE(info->hasNfsMounts);
  EXPECT_EQ(info->nfsMounts, (std::vector<NfsMount>{{"/data", "nas:/vol"}}));
  ASSERT_TRUE(info->unusedDevice);
  EXPECT_EQ(info->unusedDevice->name, QStringLiteral("nvme1n1"));
  EXPECT_TRUE(info->unusedDevice->isNvme);
  EXPECT_EQ(info->score, 0);

  std::map<std::string, std::pair<std::string, Json>> sent;  // test id -> command, args
  for (const Json& r : sim.agent.received()) sent[r["test_id"]] = {r["command"], r["args"]};
  EXPECT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent["nfs_setup.inspect.disk_space"].first, "df");
  EXPECT_EQ(sent["nfs_setup.inspect.block_devices"].first, "lsblk");
  EXPECT_EQ(sent["nfs_setup.inspect.node_ip"].first, "bash");
  EXPECT_EQ(info->addresses, (QStringList{"10.0.1.5", "172.17.0.1"}));  // no interface names: all but loopback
  EXPECT_EQ(sent["nfs_setup.inspect.gpu_check"].first, "bash");
  EXPECT_EQ(sent["nfs_setup.inspect.existing_nfs"].first, "bash");
}

TEST_F(NfsSetupTest, InspectNodeFallbacksAndGpuDetection) {
  SimNode sim({.id = "n1", .ips = "127.0.0.1 fe80::1"});
  const struct {
    const char* gpuOutput;
    bool hasGpu;
  } cases[] = {{"GPU 0: NVIDIA H100 80GB HBM3\n", true},
               {"NO_GPU\n", false},
               {"  \n", false},
               {"amd-smi: error\nNO_GPU\n", false}};
  for (const auto& c : cases) {
    sim.answer("nfs_setup.inspect.gpu_check", output(c.gpuOutput));
    const auto info = await(inspectNode(client, sim.url(), "n1"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->hasGpu, c.hasGpu) << c.gpuOutput;
    EXPECT_EQ(info->ip, sim.url());  // no usable address: the agent URL stands in
    EXPECT_FALSE(info->hasNfsMounts);
    EXPECT_FALSE(info->unusedDevice);
  }
  // One failed probe and the node counts as not inspected.
  sim.answer("nfs_setup.inspect.node_ip", rpcError("hostname: not found"));
  EXPECT_FALSE(await(inspectNode(client, sim.url(), "n1")));
}

// ---------------------------------------------------------------------------------------
// The whole setup

const std::vector<std::pair<std::string, int>> kClientSteps{
    {"nfs_setup.client.install", 120}, {"nfs_setup.client.mount", 300}, {"nfs_setup.client.verify", 300}};

TEST_F(NfsSetupTest, ExistingClusterWideMountIsLeftAlone) {
  Cluster cluster{{.id = "n1", .ips = "10.0.0.1", .lsblk = lsblk("nvme1n1", "1.8T", false), .gpu = false,
                   .nfs = "/mnt/shared 10.0.0.9:/export\n"},
                  {.id = "n2", .ips = "10.0.0.2", .nfs = "/mnt/shared 10.0.0.9:/export\n"}};
  const NfsSetupResult result = await(autoSetupNfs(client, cluster.ids(), cluster.urls()));
  EXPECT_TRUE(result.skipped);
  EXPECT_EQ(result.nfsServer, QStringLiteral("n1"));
  EXPECT_EQ(result.nfsPath, QStringLiteral("/mnt/shared"));
  EXPECT_FALSE(result.nfsDevice);
  EXPECT_TRUE(result.nfsClients.isEmpty());
  EXPECT_TRUE(result.nfsFailed.isEmpty());
  EXPECT_TRUE(cluster[0].steps().empty());  // nothing formatted, exported or mounted
  EXPECT_TRUE(cluster[1].steps().empty());
}

TEST_F(NfsSetupTest, ExportingNodeWithoutTheMountIsCompleted) {
  Cluster cluster{{.id = "n1", .ips = "10.0.0.1", .nfs = "/data nas:/vol\n/mnt/shared 10.0.0.9:/export\n"},
                  {.id = "storage", .ips = "127.0.0.1 10.0.0.9"},
                  {.id = "n3", .ips = "10.0.0.3", .nfs = "/mnt/shared 10.0.0.9:/export\n"}};
  const NfsSetupResult result = await(autoSetupNfs(client, cluster.ids(), cluster.urls()));
  EXPECT_TRUE(result.skipped);
  EXPECT_EQ(result.nfsServer, QStringLiteral("storage"));
  EXPECT_EQ(result.nfsClients, QStringList{"storage"});
  EXPECT_TRUE(result.nfsFailed.isEmpty());
  EXPECT_EQ(cluster[1].steps(), kClientSteps);
  // The existing source is mounted as it is, not rebuilt from the server's address.
  EXPECT_EQ(shellValue(cluster[1].script("nfs_setup.client.mount"), "NFS_SOURCE"), QStringLiteral("10.0.0.9:/export"));
  EXPECT_TRUE(cluster[0].steps().empty());
  EXPECT_TRUE(cluster[2].steps().empty());
}

TEST_F(NfsSetupTest, FreshSetupFormatsBestNodeAndMountsTheOthers) {
  Cluster cluster{
      // The first client answers slowest: results must still follow worker order.
      {.id = "node-a", .ips = "127.0.0.1 10.0.1.5", .delayMs = 150},
      {.id = "node-b", .ips = "10.0.1.6", .lsblk = lsblk("nvme1n1", "1.8T", false), .gpu = false},
      {.id = "node-c", .ips = "192.168.0.9", .lsblk = lsblk("nvme0n1", "1.8T", false), .gpu = false},  // ties with b
      {.id = "node-d", .ips = "10.0.1.8", .lsblk = lsblk("sdb", "3.6T", true)},
  };
  const NfsSetupResult result = await(autoSetupNfs(client, cluster.ids(), cluster.urls()));
  EXPECT_FALSE(result.skipped);
  EXPECT_EQ(result.nfsServer, QStringLiteral("node-b"));
  EXPECT_EQ(result.nfsDevice, std::optional<QString>(QStringLiteral("/dev/nvme1n1")));
  EXPECT_EQ(result.nfsPath, QStringLiteral("/mnt/shared"));
  EXPECT_EQ(result.nfsClients, (QStringList{"node-a", "node-c", "node-d"}));
  EXPECT_TRUE(result.nfsFailed.isEmpty());

  SimNode& server = cluster[1];
  EXPECT_EQ(server.steps(), (std::vector<std::pair<std::string, int>>{{"nfs_setup.server.format_device", 120},
                                                                       {"nfs_setup.server.mount_device", 300},
                                                                       {"nfs_setup.server.install", 120},
                                                                       {"nfs_setup.server.configure_exports", 300},
                                                                       {"nfs_setup.server.start", 300}}));
  EXPECT_EQ(shellValue(server.script("nfs_setup.server.format_device"), "DEVICE"), QStringLiteral("/dev/nvme1n1"));
  EXPECT_EQ(shellValue(server.script("nfs_setup.server.mount_device"), "DEVICE"), QStringLiteral("/dev/nvme1n1"));
  EXPECT_EQ(shellValue(server.script("nfs_setup.server.configure_exports"), "EXPORT_LINE"),
            QStringLiteral("/mnt/shared 10.0.1.5(rw,sync,no_subtree_check,no_root_squash) "
                           "10.0.1.6(rw,sync,no_subtree_check,no_root_squash) "
                           "192.168.0.9(rw,sync,no_subtree_check,no_root_squash) "
                           "10.0.1.8(rw,sync,no_subtree_check,no_root_squash)"));

  for (size_t i : {0u, 2u, 3u}) {
    SimNode& node = cluster[i];
    EXPECT_EQ(node.steps(), kClientSteps) << node.id().toStdString();
    const QString mount = node.script("nfs_setup.client.mount");
    EXPECT_EQ(shellValue(mount, "NFS_SOURCE"), QStringLiteral("10.0.1.6:/mnt/shared"));
    EXPECT_EQ(shellValue(mount, "FSTAB_LINE"),
              QStringLiteral("10.0.1.6:/mnt/shared /mnt/shared nfs "
                             "_netdev,nofail,x-systemd.automount,x-systemd.idle-timeout=600,vers=4.2 0 0"));
    EXPECT_EQ(shellValue(node.script("nfs_setup.client.verify"), "NODE_ID"), node.id());
  }
}

TEST_F(NfsSetupTest, ServerStepsFollowTheDisk) {
  const struct {
    std::string lsblk;
    std::optional<QString> device;
    std::vector<std::string> steps;
  } cases[] = {
      {lsblk("sdb", "500G", true), QStringLiteral("/dev/sdb"),
       {"nfs_setup.server.format_device", "nfs_setup.server.mount_device", "nfs_setup.server.install",
        "nfs_setup.server.configure_exports", "nfs_setup.server.start"}},
      // Without a disk the root filesystem serves the export.
      {kNoDisks, std::nullopt,
       {"nfs_setup.server.create_export", "nfs_setup.server.install", "nfs_setup.server.configure_exports",
        "nfs_setup.server.start"}},
  };
  for (const auto& c : cases) {
    Cluster cluster{{.id = "solo", .ips = "10.9.8.7", .lsblk = c.lsblk}};
    const NfsSetupResult result = await(autoSetupNfs(client, cluster.ids(), cluster.urls()));
    EXPECT_EQ(result.nfsServer, QStringLiteral("solo"));
    EXPECT_EQ(result.nfsDevice, c.device);
    EXPECT_TRUE(result.nfsClients.isEmpty());
    std::vector<std::string> steps;
    for (const auto& [testId, timeout] : cluster[0].steps()) steps.push_back(testId);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(shellValue(cluster[0].script("nfs_setup.server.configure_exports"), "EXPORT_LINE"),
              QStringLiteral("/mnt/shared 10.9.8.7(rw,sync,no_subtree_check,no_root_squash)"));
  }
}

TEST_F(NfsSetupTest, FailedServerStepFailsTheSetup) {
  const std::string failed = "NFS server setup failed on node-b";
  const struct {
    bool disk;
    const char* step;
    FakeReply reply;
    std::string expected;
  } cases[] = {
      {false, "nfs_setup.server.create_export", output("mkdir: Permission denied", 1), failed},
      {true, "nfs_setup.server.format_device", output("ERROR: has filesystem\n", 1), failed},
      {true, "nfs_setup.server.format_device", output("ERROR: already mounted\n", 1), failed},
      {true, "nfs_setup.server.mount_device", output("mount: wrong fs type\n", 32), failed},
      {true, "nfs_setup.server.install", output("E: Unable to locate package", 100), failed},
      {true, "nfs_setup.server.configure_exports", rpcError("agent busy"), failed},
      {true, "nfs_setup.server.start", output("Unit not found.", 5), failed},
      // An agent failure while formatting is the setup's failure.
      {true, "nfs_setup.server.format_device", rpcError("agent busy"), "A2aException: agent busy"},
  };
  for (const auto& c : cases) {
    Cluster cluster{{.id = "node-a", .ips = "10.0.1.5"},
                    {.id = "node-b", .ips = "10.0.1.6", .lsblk = c.disk ? lsblk("sdb", "1T", true) : kNoDisks,
                     .gpu = false}};
    cluster[1].answer(c.step, c.reply);
    try {
      await(autoSetupNfs(client, cluster.ids(), cluster.urls()));
      ADD_FAILURE() << c.step << " failure ignored";
    } catch (const std::exception& e) {
      EXPECT_EQ(errorText(e).toStdString(), c.expected) << c.step;
    }
    // Steps run one after another: nothing follows the failed one, and no client is touched.
    const auto steps = cluster[1].steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().first, c.step);
    EXPECT_TRUE(cluster[0].steps().empty()) << c.step;
  }
}

TEST_F(NfsSetupTest, FailedClientMountsAreListed) {
  Cluster cluster{
      {.id = "mount-fails", .ips = "10.0.1.1", .delayMs = 150},
      {.id = "server", .ips = "10.0.1.2", .lsblk = lsblk("nvme1n1", "2T", false)},
      {.id = "fine", .ips = "10.0.1.3"},
      {.id = "verify-fails", .ips = "10.0.1.4"},
      {.id = "install-fails", .ips = "10.0.1.5"},
      {.id = "unreachable", .ips = "10.0.1.6"},
  };
  cluster[0].answer("nfs_setup.client.mount", output("MOUNT_SOURCE_MISMATCH\n", 1));
  cluster[3].answer("nfs_setup.client.verify", output("MOUNT_FAILED\n", 1));
  cluster[4].answer("nfs_setup.client.install", rpcError("apt-get: lock held"));
  cluster[5].answer("", rpcError("agent stopped"));

  const NfsSetupResult result = await(autoSetupNfs(client, cluster.ids(), cluster.urls()));
  EXPECT_EQ(result.nfsServer, QStringLiteral("server"));
  EXPECT_FALSE(result.skipped);
  EXPECT_EQ(result.nfsClients, QStringList{"fine"});
  EXPECT_EQ(result.nfsFailed, (QStringList{"mount-fails", "verify-fails", "install-fails"}));
  EXPECT_EQ(cluster[0].steps().back().first, "nfs_setup.client.mount");  // no verify after a failed mount
  EXPECT_EQ(cluster[4].steps().size(), 1u);
  EXPECT_TRUE(cluster[5].steps().empty());  // not inspected, so left out
}

TEST_F(NfsSetupTest, NoInspectableNodeFailsTheSetup) {
  Cluster cluster{{.id = "n1", .ips = "10.0.0.1"}, {.id = "n2", .ips = "10.0.0.2"}};
  cluster[0].answer("nfs_setup.inspect.block_devices", rpcError("lsblk: not found"));
  FakeReply down;
  down.httpStatus = 502;
  cluster[1].answer("", down);
  try {
    await(autoSetupNfs(client, cluster.ids(), cluster.urls()));
    ADD_FAILURE() << "setup without nodes succeeded";
  } catch (const std::exception& e) {
    EXPECT_EQ(errorText(e), QStringLiteral("NFS setup: no nodes could be inspected"));
  }
  EXPECT_TRUE(cluster[0].steps().empty());
  EXPECT_THROW(await(autoSetupNfs(client, {}, {})), std::runtime_error);
}

TEST_F(NfsSetupTest, NoKnownAddressRefusesBeforeAnyServerStep) {
  // Agents reached through loopback tunnels, nodes that report only loopback and docker0.
  Cluster cluster{{.id = "n1", .ips = "interface=docker0 172.17.0.1/16\naddresses=172.17.0.1"},
                  {.id = "n2", .ips = "127.0.0.1", .lsblk = lsblk("nvme1n1", "2T", false)}};
  try {
    await(autoSetupNfs(client, cluster.ids(), cluster.urls()));
    ADD_FAILURE() << "exported without a node address";
  } catch (const std::exception& e) {
    EXPECT_EQ(errorText(e), kNfsNoAddressRefusal);
  }
  EXPECT_TRUE(cluster[0].steps().empty());
  EXPECT_TRUE(cluster[1].steps().empty());  // nothing formatted, exported or mounted
}

// ---------------------------------------------------------------------------------------
// The scripts themselves

TEST_F(NfsSetupTest, ScriptsParseAndCarryHostileValuesLiterally) {
  // lsblk names and node ids come from the nodes; none of them may reach the shell as code.
  // Should quoting break, the injected code only creates a file in a scratch directory.
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const std::string marker = scratch.filePath(QStringLiteral("injected")).toStdString();
  const std::string device = "sdb'; touch " + marker + "; echo '$(touch " + marker + ")`touch " + marker + "`";
  const std::string clientId = "node-c'\"$(touch " + marker + ")\";#";
  Cluster cluster{{.id = "node-s", .ips = "10.0.1.6", .lsblk = lsblk(device, "1T", true)},
                  {.id = clientId, .ips = "10.0.1.7"}};
  const NfsSetupResult result = await(autoSetupNfs(client, cluster.ids(), cluster.urls()));
  const QString expectedDevice = QStringLiteral("/dev/") + QString::fromStdString(device);
  EXPECT_EQ(result.nfsDevice, expectedDevice);
  EXPECT_EQ(result.nfsClients, QStringList{QString::fromStdString(clientId)});

  EXPECT_EQ(shellValue(cluster[0].script("nfs_setup.server.format_device"), "DEVICE"), expectedDevice);
  EXPECT_EQ(shellValue(cluster[0].script("nfs_setup.server.mount_device"), "DEVICE"), expectedDevice);
  EXPECT_EQ(shellValue(cluster[1].script("nfs_setup.client.verify"), "NODE_ID"), QString::fromStdString(clientId));

  for (size_t i : {0u, 1u})
    for (const QString& script : cluster[i].scripts()) {
      const BashRun parsed = runBash({QStringLiteral("-n"), QStringLiteral("-c"), script});
      EXPECT_EQ(parsed.exitCode, 0) << parsed.output.toStdString() << "\n" << script.toStdString();
    }
  EXPECT_FALSE(QFile::exists(QString::fromStdString(marker)));
}

// Runs the format script against stand-ins for mount, blkid and mkfs.ext4 on a PATH that
// holds nothing else, so no real disk tool can ever be reached.
class FormatScriptTest : public NfsSetupTest {
 protected:
  QTemporaryDir tools;

  QString formatScript(const QString& deviceName) {
    SimNode sim({.id = "s", .ips = "10.0.0.5"});
    NodeInfo server;
    server.nodeId = sim.id();
    server.url = sim.url();
    server.unusedDevice = UnusedDevice{deviceName, 2 * kTiB, false};
    await(setupServer(client, server, {QStringLiteral("10.0.0.5")}));
    return sim.script("nfs_setup.server.format_device");
  }

  void tool(const QString& name, const QString& body) {
    QFile file(tools.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("#!" + QStandardPaths::findExecutable(QStringLiteral("bash")) + "\n" + body + "\n").toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  BashRun run(const QString& script) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), tools.path());
    return runBash({QStringLiteral("-c"), script}, env);
  }
};

TEST_F(FormatScriptTest, FormatsOnlyAnUnmountedDiskWithoutFilesystem) {
  ASSERT_TRUE(tools.isValid());
  ASSERT_TRUE(QFile::link(QStandardPaths::findExecutable(QStringLiteral("awk")), tools.filePath(QStringLiteral("awk"))));
  const QString mkfsLog = tools.filePath(QStringLiteral("mkfs.log"));
  tool(QStringLiteral("mkfs.ext4"), QStringLiteral("echo \"$*\" > '%1'").arg(mkfsLog));
  const QString script = formatScript(QStringLiteral("sdb"));

  const struct {
    const char* what;
    const char* mounts;  // what `mount` lists
    const char* blkid;   // what `blkid` prints
    int exitCode;
    const char* marker;
    bool formats;
  } cases[] = {
      {"clean disk", "/dev/sda1 on / type ext4 (rw)", "", 0, "FORMAT_OK", true},
      {"only a partition of a similar name is mounted", "/dev/sdb1 on /x type ext4 (rw)\n/dev/sdbb on /y type xfs", "",
       0, "FORMAT_OK", true},
      {"mounted", "/dev/sda1 on / type ext4 (rw)\n/dev/sdb on /data type xfs (rw)", "", 1, "ERROR: already mounted",
       false},
      {"carries a filesystem", "", "ext4", 1, "ERROR: has filesystem", false},
  };
  for (const auto& c : cases) {
    QFile::remove(mkfsLog);
    tool(QStringLiteral("mount"), QStringLiteral("printf '%s\\n' '%1'").arg(QString::fromUtf8(c.mounts)));
    tool(QStringLiteral("blkid"), *c.blkid ? QStringLiteral("echo %1").arg(QString::fromUtf8(c.blkid))
                                          : QStringLiteral("exit 2"));
    const BashRun result = run(script);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what << "\n" << result.output.toStdString();
    EXPECT_TRUE(result.output.contains(QString::fromUtf8(c.marker))) << c.what << "\n" << result.output.toStdString();
    EXPECT_EQ(QFile::exists(mkfsLog), c.formats) << c.what;
    if (c.formats && QFile::exists(mkfsLog)) {
      QFile log(mkfsLog);
      ASSERT_TRUE(log.open(QIODevice::ReadOnly));
      EXPECT_EQ(log.readAll().trimmed(), QByteArray("-L nfs-shared /dev/sdb")) << c.what;
    }
  }
}

}  // namespace
}  // namespace orvane
