// ContainerDistribution against the real sshd node with a fake docker (see container_fixtures.h).
#include "cluster/container_distribution.h"

#include "cluster/container_fixtures.h"
#include "common/errors.h"
#include "support/await.h"
#include "support/qt_printers.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::ContainerNode;

const QString kNative = QStringLiteral("127.0.0.1");
const QString kUnreachable = QStringLiteral("127.0.0.2");  // nothing listens there
const QString kNvidiaImage = QStringLiteral("helvo/orvane:nvidia");

QString idOf(char digit) {
  return QStringLiteral("sha256:") + test::hexDigest(digit);
}

class ContainerDistributionTest : public testing::Test {
 protected:
  Json deploy(const QStringList& hosts, const QString& directory) {
    m_context.uploadedHosts = hosts;
    return test::await(m_distribution.deployContainers(directory));
  }

  A2aClient m_a2a;
  CloudClient m_cloud{QStringLiteral("http://127.0.0.1:1")};
  SshClient m_ssh;
  VirtualClock m_clock;
  ClusterContext m_context{m_a2a, m_cloud, m_ssh, m_clock};
  ContainerDistribution m_distribution{m_context};
};

TEST_F(ContainerDistributionTest, GuardAndMissingDirectoryComeBeforeAnyRemoteCall) {
  try {
    deploy({}, QStringLiteral("/tmp"));
    FAIL() << "no hosts must raise";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Bad state: No cluster IPs. Call submitClusterIps first.");
  }
  // The host is unreachable: a vendor probe would show up as three attempts on the clock.
  EXPECT_EQ(deploy({kUnreachable}, QStringLiteral("/no/such/dir")),
            Json::parse(R"({"success": false, "error": "Directory not found: /no/such/dir", "images": []})"));
  EXPECT_EQ(m_clock.now(), Millis(0));
}

class ContainerNodeTest : public ContainerDistributionTest {
 protected:
  void SetUp() override {
    ORVANE_REQUIRE_SSHD();
    m_server = test::SshServer::instance();
    m_node.emplace(*m_server);
    m_context.sshSettings = m_server->keySettings();
  }

  test::SshServer* m_server = nullptr;
  std::optional<ContainerNode> m_node;
};

TEST_F(ContainerNodeTest, LoadsVerifiesThenSkipsAndRedeploysOnlyWhatDiffers) {
  m_node->setVendor(kNative, QStringLiteral("nvidia"));
  QTemporaryDir dir;
  test::makeDockerArchive(dir.filePath(QStringLiteral("nvidia/orvane-nvidia.tar")), test::hexDigest('a'), kNvidiaImage);
  test::makeDockerArchive(dir.filePath(QStringLiteral("amd/orvane-amd.tar")), test::hexDigest('b'),
                          QStringLiteral("helvo/orvane:amd"));

  // Loaded and verified; the node whose vendor cannot be read gets no image.
  const Json first = deploy({kNative, kUnreachable}, dir.path());
  const Json expectedFirst = {
      {"success", false},
      {"images",
       {{{"name", "helvo/orvane:nvidia"},
         {"tar", "orvane-nvidia.tar"},
         {"vendor", "nvidia"},
         {"nodes",
          {{{"hostname", "127.0.0.1"},
            {"vendor", "nvidia"},
            {"loaded", true},
            {"image_id", idOf('a')},
            {"output", "Loaded image: helvo/orvane:nvidia"}}}}},
        {{"name", "vendor-detection"},
         {"tar", ""},
         {"vendor", "unknown"},
         {"nodes",
          {{{"hostname", "127.0.0.2"},
            {"loaded", false},
            {"error", "Unsupported or undetected GPU vendor (unknown). Expected one of: nvidia, amd"}}}}}}}};
  EXPECT_EQ(first, expectedFirst) << first.dump(1);
  // Loaded from a private upload directory, removed afterwards.
  const QStringList loads = m_node->loads(kNative);
  ASSERT_EQ(loads.size(), 1);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^/tmp/tmp\\.\\w+/image\\.tar$")).match(loads[0]).hasMatch()) << loads[0].toStdString();
  EXPECT_EQ(test::readFile(m_server->nodePath(loads[0])), QByteArray("<missing>"));
  EXPECT_EQ(m_clock.now(), Millis(3000));  // three attempts for the unreachable node, 1 s and 2 s apart

  // Already present with the tar's id: no transfer.
  const Json second = deploy({kNative}, dir.path());
  EXPECT_EQ(second, Json::parse(QStringLiteral(R"({"success": true, "images": [{"name": "helvo/orvane:nvidia",
      "tar": "orvane-nvidia.tar", "vendor": "nvidia", "nodes": [{"hostname": "127.0.0.1", "vendor": "nvidia",
      "loaded": true, "skipped": true, "image_id": "%1"}]}]})")
                                    .arg(idOf('a'))
                                    .toStdString()))
      << second.dump(1);
  EXPECT_EQ(m_node->loads(kNative).size(), 1);

  // Another image under the same name: loaded again.
  m_node->setImageId(kNative, kNvidiaImage, idOf('c'));
  const Json third = deploy({kNative}, dir.path());
  EXPECT_EQ(third["images"][0]["nodes"][0]["image_id"], toStd(idOf('a'))) << third.dump(1);
  EXPECT_FALSE(third["images"][0]["nodes"][0].contains("skipped"));
  EXPECT_EQ(m_node->loads(kNative).size(), 2);

  // A load that leaves a different image behind is a failure.
  m_node->setImageId(kNative, kNvidiaImage, idOf('c'));
  m_node->forceLoadedId(idOf('d'));
  const Json fourth = deploy({kNative}, dir.path());
  EXPECT_EQ(fourth["success"], false);
  EXPECT_EQ(fourth["images"][0]["nodes"][0],
            (Json{{"hostname", "127.0.0.1"},
                  {"vendor", "nvidia"},
                  {"loaded", false},
                  {"error", QStringLiteral("Loaded image digest mismatch for helvo/orvane:nvidia (expected %1, got %2)")
                                .arg(idOf('a'), idOf('d'))}}));
}

TEST_F(ContainerNodeTest, ArchivesWithoutAnIdAreAlwaysLoadedAndHostileOnesNever) {
  m_node->setVendor(kNative, QStringLiteral("nvidia"));
  const QString tag = kNvidiaImage;
  const struct {
    const char* label;
    std::vector<std::pair<QString, QByteArray>> members;  // empty: the file is no tar at all
    int loadsAfterTwoRuns;
    bool skippedOnSecondRun;
    const char* error;  // of every run's node entry, when it fails
  } cases[] = {
      {"OCI layout behind a manifest without a .json config",
       {{QStringLiteral("manifest.json"),
         test::dockerManifest(QStringLiteral("blobs/sha256/") + test::hexDigest('c'), tag)},
        {QStringLiteral("index.json"), QStringLiteral(R"({"manifests":[{"digest":"%1"}]})").arg(idOf('e')).toUtf8()},
        {QStringLiteral("blobs/sha256/") + test::hexDigest('e'),
         QStringLiteral(R"({"config":{"digest":"%1"}})").arg(idOf('c')).toUtf8()}},
       1,
       true,
       nullptr},
      {"unparsable manifest: loaded every time for parity",
       {{QStringLiteral("manifest.json"),
         test::dockerManifest(test::hexDigest('a') + QStringLiteral(".json"), tag).chopped(1)}},
       2,
       false,
       nullptr},
      {"config outside the archive",
       {{QStringLiteral("manifest.json"), test::dockerManifest(QStringLiteral("../../../etc/passwd.json"), tag)}},
       0,
       false,
       "Refusing orvane-nvidia.tar: manifest.json names member \"../../../etc/passwd.json\" outside the archive "
       "(\"..\" component)"},
      {"absolute layer",
       {{QStringLiteral("manifest.json"),
         test::dockerManifest(test::hexDigest('a') + QStringLiteral(".json"), tag, QStringLiteral("/etc/shadow"))}},
       0,
       false,
       "Refusing orvane-nvidia.tar: manifest.json names member \"/etc/shadow\" outside the archive (absolute path)"},
      {"not a tar", {}, 0, false, "/image.tar: not a docker archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QDir(m_server->nodePath(QStringLiteral("/tmp/fake-docker/127.0.0.1"))).removeRecursively();
    QTemporaryDir dir;
    const QString tar = dir.filePath(QStringLiteral("orvane-nvidia.tar"));
    if (c.members.empty())
      test::writeFile(tar, QByteArray(2048, '\x7f'));
    else
      test::makeTar(tar, c.members);

    for (int run = 0; run < 2; ++run) {
      const Json result = deploy({kNative}, dir.path());
      const Json& node = result["images"][0]["nodes"][0];
      EXPECT_EQ(result["success"], c.error == nullptr) << result.dump(1);
      if (c.error) {
        EXPECT_EQ(node["loaded"], false);
        EXPECT_TRUE(node["error"].get<std::string>().find(c.error) != std::string::npos) << node.dump();
      }
      if (run == 1) EXPECT_EQ(node.contains("skipped"), c.skippedOnSecondRun) << node.dump();
    }
    EXPECT_EQ(m_node->loads(kNative).size(), c.loadsAfterTwoRuns);
  }
}

TEST_F(ContainerNodeTest, UndetectedNodesTakeTheOnlyVendorTheDirectoryServes) {
  m_node->setVendor(kNative, QStringLiteral("nvidia"));  // node-b shows no GPU at all
  QTemporaryDir dir;
  test::makeDockerArchive(dir.filePath(QStringLiteral("deep/down/orvane-amd.tar")), test::hexDigest('b'),
                          QStringLiteral("helvo/orvane:amd"));

  const QString nodeB = QString::fromLatin1(ContainerNode::kNodeB);
  const Json result = deploy({kNative, nodeB}, dir.path());
  const Json expected = {{"success", false},
                         {"images",
                          {{{"name", "tar-preflight"},
                            {"tar", ""},
                            {"vendor", "nvidia"},
                            {"nodes",
                             {{{"hostname", "127.0.0.1"},
                               {"loaded", false},
                               {"error", "Missing required nvidia container tar(s): orvane-nvidia.tar"}}}}},
                           {{"name", "helvo/orvane:amd"},
                            {"tar", "orvane-amd.tar"},
                            {"vendor", "amd"},
                            {"nodes",
                             {{{"hostname", "node-b"},
                               {"vendor", "amd"},
                               {"loaded", true},
                               {"image_id", idOf('b')},
                               {"output", "Loaded image: helvo/orvane:amd"}}}}}}}};
  EXPECT_EQ(result, expected) << result.dump(1);
  EXPECT_TRUE(m_node->loads(kNative).isEmpty());
  EXPECT_EQ(m_node->loads(QStringLiteral("127.0.0.2")).size(), 1);
}

}  // namespace
}  // namespace orvane
