// Direct NFS setup over SSH: the pure rules, and the scripts on a real sshd node.
#include "cluster/cluster_context.h"
#include "cluster/shared_storage_scripts.h"
#include "cluster/shared_storage_setup.h"
#include "common/errors.h"
#include "support/await.h"
#include "support/node_sandbox.h"
#include "support/qt_printers.h"
#include "support/ssh_server.h"

#include <QFile>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::await;

TEST(SharedStorageRulesTest, TheServerHasTheMostFreeSpaceAndTiesGoToTheEarlierHost) {
  const struct {
    QList<int> freeGb;
    int server;
  } cases[] = {{{}, -1}, {{10}, 0}, {{5, 9, 9}, 1}, {{0, 0, 0}, 0}, {{0, 3}, 1}, {{120, 80, 119}, 0}};
  for (const auto& c : cases) EXPECT_EQ(chooseNfsServer(c.freeGb), c.server);
}

TEST(SharedStorageRulesTest, ProbeOutputs) {
  const struct {
    const char* output;
    int freeGb;
    QStringList addresses;
  } cases[] = {
      {"free=77\ninterface=eth0 192.0.2.2/24\ninterface=docker0 172.17.0.1/16\naddresses=192.0.2.2 172.17.0.1 fd00::2",
       77, {"192.0.2.2"}},
      {"free= 12 \naddresses=10.0.0.5 127.0.0.1 10.0.1.7", 12, {"10.0.0.5", "10.0.1.7"}},
      {"free=\naddresses=", 0, {}},
      {"free=1.5T\naddresses=hostname: invalid option -- 'I'", 0, {}},
      {"", 0, {}},
  };
  for (const auto& c : cases) {
    const SharedStorageProbe probe = parseSharedStorageProbe(QString::fromUtf8(c.output));
    EXPECT_EQ(probe.freeGb, c.freeGb) << c.output;
    EXPECT_EQ(probe.addresses, c.addresses) << c.output;
  }
}

TEST(SharedStorageRulesTest, TheExportNamesOnlyTheNodesOwnAddresses) {
  const QStringList hosts{"10.0.1.5", "gpu-b.lab", "gpu-c", "bad host;reboot", "10.0.1.6"};
  QList<SharedStorageProbe> probes(5);
  probes[0].addresses = {"10.0.1.5", "192.168.50.5"};
  probes[1].addresses = {"10.0.2.9"};
  probes[3].addresses = {"10.0.2.10"};
  const QStringList clients = nfsExportClients(hosts, probes);
  EXPECT_EQ(clients, (QStringList{"10.0.1.5", "192.168.50.5", "gpu-b.lab", "10.0.2.9", "gpu-c", "10.0.2.10", "10.0.1.6"}));
  // An uploaded loopback address is how that node is reached, so it stays, as itself.
  EXPECT_EQ(nfsExportClients({"127.0.0.1"}, {SharedStorageProbe{}}), QStringList{"127.0.0.1"});
  EXPECT_TRUE(nfsExportClients({"bad host;reboot", "-oops"}, {SharedStorageProbe{}, SharedStorageProbe{}}).isEmpty());
  const QString script = nfsServerScript(clients);
  EXPECT_FALSE(script.contains(QStringLiteral("*(")) || script.contains(QStringLiteral("/24")) ||
               script.contains(QStringLiteral("/0")));
}

TEST(SharedStorageRulesTest, NoHostsIsAStateErrorBeforeAnyRemoteCall) {
  A2aClient a2a;
  CloudClient cloud(QStringLiteral("http://127.0.0.1:1"));
  SshClient ssh;
  ClusterContext context(a2a, cloud, ssh, systemClock());
  SharedStorageSetup setup(context);
  try {
    await(setup.setupNfs());
    FAIL() << "no error";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Bad state: No cluster IPs. Call submitClusterIps first.");
  }
}

// A program on the node's PATH for the length of one test.
class NodeProgram {
 public:
  NodeProgram(const test::SshServer& server, const QString& name, const QByteArray& script)
      : m_path(server.nodeBinDir() + QLatin1Char('/') + name) {
    QFile f(m_path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(script);
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ExeOther |
                     QFileDevice::ReadOther);
  }
  ~NodeProgram() { QFile::remove(m_path); }

 private:
  QString m_path;
};

class SharedStorageNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVANE_REQUIRE_SSHD();
    server = test::SshServer::instance();
    test::isolateNodeFilesystems(*server);
    context.sshSettings = server->keySettings();
    // The node's /etc and /mnt are private copies (isolateNodeFilesystems), so this is safe.
    ASSERT_TRUE(onNode("rm -f /etc/exports /tmp/exportfs.log; rm -rf /mnt/shared").success);
    hostHadExports = QFile::exists("/etc/exports");
  }
  void TearDown() override {
    if (server) EXPECT_EQ(QFile::exists("/etc/exports"), hostHadExports) << "this machine's /etc/exports changed";
  }

  SshResult onNode(const QString& command) {
    return await(ssh.runCommand(command, QStringLiteral("127.0.0.1"), server->keySettings(), Millis(20000)));
  }
  QStringList exportLines() {
    const QString text = onNode("cat /etc/exports").stdOut;
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  Json setupNfs(const QStringList& hosts) {
    context.uploadedHosts = hosts;
    return await(setup.setupNfs());
  }
  // exportfs for the length of a test: reports what it was asked and what is exported.
  std::unique_ptr<NodeProgram> fakeExportfs() {
    return std::make_unique<NodeProgram>(*server, "exportfs",
                                         "#!/bin/sh\necho \"exportfs $*\" >> /tmp/exportfs.log\ncat /etc/exports\n");
  }

  test::SshServer* server = nullptr;
  bool hostHadExports = false;
  A2aClient a2a;
  CloudClient cloud{QStringLiteral("http://127.0.0.1:1")};
  SshClient ssh;
  ClusterContext context{a2a, cloud, ssh, systemClock()};
  SharedStorageSetup setup{context};
};

TEST_F(SharedStorageNodeTest, WithoutNfsServerToolsTheServerFailsHonestly) {
  if (!onNode("command -v exportfs").stdOut.isEmpty()) GTEST_SKIP() << "exportfs exists on this machine";
  const Json result = setupNfs({"127.0.0.1"});
  ASSERT_EQ(result.size(), 3u) << result.dump(2);
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["server_ip"], "127.0.0.1");
  EXPECT_NE(result["error"].get<std::string>().find("exportfs"), std::string::npos) << result.dump(2);
  EXPECT_EQ(context.nfsHubHost, std::nullopt);

  // It got as far as the export line: the node's own addresses, never a network.
  const QStringList lines = exportLines();
  ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[0].startsWith("/mnt/shared 127.0.0.1(rw,sync,no_subtree_check,no_root_squash)")) << lines[0].toStdString();
  EXPECT_FALSE(lines[0].contains("*") || lines[0].contains("/0") || lines[0].contains("/24")) << lines[0].toStdString();
  EXPECT_EQ(onNode("stat -c '%U:%G %a' /mnt/shared").stdOut.trimmed(), QStringLiteral("root:root 755"));
}

TEST_F(SharedStorageNodeTest, ALoneServerSucceedsAndReplacesAWiderExportLine) {
  const auto exportfs = fakeExportfs();
  // An export left by an older setup, wide open, and a world-writable directory.
  ASSERT_TRUE(onNode("mkdir -p /mnt/shared && chmod 1777 /mnt/shared && printf '%s\\n' '/srv/other 10.0.0.1(ro)' "
                     "'/mnt/shared 0.0.0.0/0(rw,no_root_squash)' > /etc/exports")
                  .success);
  for (int run = 0; run < 2; ++run) {
    const Json result = setupNfs({"127.0.0.1"});
    EXPECT_EQ(result, Json::parse(R"({"success": true, "server_ip": "127.0.0.1", "export_path": "/mnt/shared",
                                      "clients": []})"))
        << result.dump(2);
  }
  EXPECT_EQ(context.nfsHubHost, QStringLiteral("127.0.0.1"));
  const QStringList lines = exportLines();
  ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("/srv/other 10.0.0.1(ro)"));  // another path's export is left alone
  EXPECT_TRUE(lines[1].startsWith("/mnt/shared 127.0.0.1(")) << lines[1].toStdString();
  EXPECT_FALSE(lines[1].contains("0.0.0.0")) << lines[1].toStdString();
  EXPECT_EQ(onNode("stat -c '%U:%G %a' /mnt/shared").stdOut.trimmed(), QStringLiteral("root:root 755"));
  EXPECT_EQ(onNode("cat /tmp/exportfs.log").stdOut, QStringLiteral("exportfs -ra\nexportfs -ra"));
}

TEST_F(SharedStorageNodeTest, ClientsReportWhyTheyCannotMountAndCountAnExistingMount) {
  const auto exportfs = fakeExportfs();
  // "localhost" is the same node reached under another name: equal free space, so the
  // first host serves and the second mounts.
  const Json failed = setupNfs({"127.0.0.1", "localhost"});
  EXPECT_EQ(failed["success"], false) << failed.dump(2);
  EXPECT_EQ(failed["server_ip"], "127.0.0.1");
  ASSERT_EQ(failed["clients"].size(), 1u);
  EXPECT_EQ(failed["clients"][0]["hostname"], "localhost");
  EXPECT_EQ(failed["clients"][0]["mounted"], false);
  EXPECT_NE(failed["clients"][0]["error"].get<std::string>().find("mount"), std::string::npos) << failed.dump(2);
  EXPECT_EQ(context.nfsHubHost, std::nullopt);

  // Whatever is mounted at /mnt/shared counts.
  ASSERT_TRUE(onNode("mkdir -p /mnt/shared && mount -t tmpfs tmpfs /mnt/shared").success);
  const Json mounted = setupNfs({"127.0.0.1", "localhost"});
  onNode("umount /mnt/shared");
  EXPECT_EQ(mounted, Json::parse(R"({"success": true, "server_ip": "127.0.0.1", "export_path": "/mnt/shared",
                                     "clients": [{"hostname": "localhost", "mounted": true}]})"))
      << mounted.dump(2);
  EXPECT_EQ(context.nfsHubHost, QStringLiteral("127.0.0.1"));
}

TEST_F(SharedStorageNodeTest, AnUnreachableHostCountsAsNoSpaceAndFailsItsMount) {
  const auto exportfs = fakeExportfs();
  const Json result = setupNfs({"127.0.0.2", "127.0.0.1"});
  EXPECT_EQ(result["success"], false) << result.dump(2);
  EXPECT_EQ(result["server_ip"], "127.0.0.1");
  ASSERT_EQ(result["clients"].size(), 1u);
  EXPECT_EQ(result["clients"][0]["hostname"], "127.0.0.2");
  EXPECT_EQ(result["clients"][0]["mounted"], false);
  EXPECT_NE(result["clients"][0]["error"].get<std::string>().find("onnection refused"), std::string::npos);
  // The unreachable node's uploaded address still belongs to the export.
  EXPECT_TRUE(exportLines().value(0).contains(" 127.0.0.2(")) << exportLines().join('\n').toStdString();
}

}  // namespace
}  // namespace orvane
