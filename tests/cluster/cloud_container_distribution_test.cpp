// CloudContainerDistribution against a scripted cloud on loopback, with a recording fake ssh
// program where a multi-node cluster is needed, and with the real sshd node for the loads.
#include "cluster/cloud_container_distribution.h"

#include "cluster/container_fixtures.h"
#include "common/errors.h"
#include "support/await.h"
#include "support/fake_http_server.h"
#include "support/qt_printers.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace orvane {
namespace {

using test::ContainerNode;

QString idOf(char digit) {
  return QStringLiteral("sha256:") + test::hexDigest(digit);
}

// The container endpoints of the cloud: the catalog, per container id the answers of status
// reads and sync requests in turn (the last one repeats), and the tar of each download.
class FakeContainerCloud {
 public:
  explicit FakeContainerCloud(test::FakeHttpServer& server) : m_server(server) {
    server.onAny([this](const httplib::Request& request, httplib::Response& response) { answer(request, response); });
  }

  void setCatalog(Json catalog) {
    set([&] { m_catalog = std::move(catalog); });
  }
  void failCatalog(int status) {
    set([&] { m_catalogStatus = status; });
  }
  void script(const std::string& id, std::vector<Json> statuses, std::vector<Json> syncs = {Json::object()}) {
    set([&] { m_containers[id] = Container{std::move(statuses), std::move(syncs), 0, 0, m_containers[id].tar, 200}; });
  }
  void serveTar(const std::string& id, QByteArray tar, int status = 200) {
    set([&] {
      m_containers[id].tar = std::move(tar);
      m_containers[id].downloadStatus = status;
    });
  }

  // "GET /api/v1/container/x/status", … in arrival order.
  QStringList requests() const {
    QStringList lines;
    for (const auto& r : m_server.requests()) lines << QString::fromStdString(r.method + " " + r.path);
    return lines;
  }
  int count(const QString& line) const { return int(requests().count(line)); }

 private:
  struct Container {
    std::vector<Json> statuses;
    std::vector<Json> syncs;
    size_t statusReads = 0;
    size_t syncRequests = 0;
    QByteArray tar;
    int downloadStatus = 200;
  };

  template <typename F>
  void set(F change) {
    std::lock_guard lock(m_mutex);
    change();
  }

  static Json next(const std::vector<Json>& answers, size_t& index) {
    if (answers.empty()) return Json::object();
    return answers[std::min(index++, answers.size() - 1)];
  }

  void answer(const httplib::Request& request, httplib::Response& response) {
    static const std::regex route("^/api/v1/container/([^/]+)/(status|sync|download)$");
    std::lock_guard lock(m_mutex);
    std::smatch match;
    if (request.path == "/api/v1/container/status") {
      response.status = m_catalogStatus;
      response.set_content(Json{{"containers", m_catalog}}.dump(), "application/json");
    } else if (std::regex_match(request.path, match, route) && m_containers.count(match[1])) {
      Container& c = m_containers[match[1]];
      if (match[2] == "status") response.set_content(next(c.statuses, c.statusReads).dump(), "application/json");
      if (match[2] == "sync") response.set_content(next(c.syncs, c.syncRequests).dump(), "application/json");
      if (match[2] == "download") {
        response.status = c.downloadStatus;
        response.set_content(c.tar.toStdString(), "application/x-tar");
      }
    } else {
      response.status = 404;
      response.set_content(R"({"detail":"no such container"})", "application/json");
    }
  }

  test::FakeHttpServer& m_server;
  mutable std::mutex m_mutex;
  Json m_catalog = Json::array();
  int m_catalogStatus = 200;
  std::map<std::string, Container> m_containers;
};

class CloudContainersTest : public testing::Test {
 protected:
  // The stand-in ssh plays the nodes: their made-up addresses must see no real connect.
  CloudContainersTest() { m_ssh.setReachProbeLimit(Millis(0)); }
  // The local cache is the per-user one: <workspace>/orvane/containers with XDG_CACHE_HOME there.
  void useWorkspaceCache() {
    m_previousCacheHome = qgetenv("XDG_CACHE_HOME");
    m_setCacheHome = true;
    qputenv("XDG_CACHE_HOME", m_workspace.path().toUtf8());
  }
  void TearDown() override {
    if (m_setCacheHome) m_previousCacheHome.isNull() ? qunsetenv("XDG_CACHE_HOME") : qputenv("XDG_CACHE_HOME", m_previousCacheHome);
  }
  QString cacheFile(const char* vendor) const {
    return m_workspace.filePath(QStringLiteral("orvane/containers/%1/orvane-%1.tar").arg(QLatin1String(vendor)));
  }

  // Replaces ssh with a program that records each call and answers GPU probes with
  // <host>.vendor and mount probes with <host>.mount from its directory ("unknown" and nothing
  // when absent).
  void useFakeSsh() {
    m_fakeSsh = m_fakeDir.filePath(QStringLiteral("ssh"));
    test::writeFile(m_fakeSsh,
                    "#!/bin/sh\ndir=$(dirname \"$0\")\neval \"host=\\${$(($# - 1))}\"\neval \"command=\\${$#}\"\n"
                    "echo \"$host\" >> \"$dir/calls\"\n"
                    "case \"$command\" in\n"
                    "  *\"/proc/mounts\"*) cat \"$dir/$host.mount\" 2>/dev/null ;;\n"
                    "  *nvidia-smi*) cat \"$dir/$host.vendor\" 2>/dev/null || echo unknown ;;\n"
                    "  *) echo \"fake ssh: unexpected command\" >&2; exit 1 ;;\n"
                    "esac\nexit 0\n",
                    true);
  }
  void fakeAnswer(const QString& host, const char* kind, const QByteArray& text) {
    test::writeFile(m_fakeDir.filePath(host + QLatin1Char('.') + QLatin1String(kind)), text);
  }
  QStringList fakeSshCalls() const {
    QFile calls(m_fakeDir.filePath(QStringLiteral("calls")));
    if (!calls.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(calls.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  Json deployFromCloud(const QStringList& hosts) {
    m_context.uploadedHosts = hosts;
    m_progress.clear();
    return test::await(m_distribution.deployContainersFromCloud([this](const QString& line) { m_progress << line; }));
  }

  QTemporaryDir m_workspace;
  QByteArray m_previousCacheHome;
  bool m_setCacheHome = false;
  QTemporaryDir m_fakeDir;
  QString m_fakeSsh;
  test::FakeHttpServer m_server;
  FakeContainerCloud m_fake{m_server};
  A2aClient m_a2a;
  CloudClient m_cloud{m_server.baseUrl()};
  SshClient m_ssh{systemClock(), [this] {
                    return m_fakeSsh.isEmpty() ? SshPrograms::locate()
                                               : SshPrograms{m_fakeSsh, m_fakeSsh, QStringLiteral("/bin/sh")};
                  }};
  VirtualClock m_clock;
  ClusterContext m_context{m_a2a, m_cloud, m_ssh, m_clock};
  CloudContainerDistribution m_distribution{m_context};
  QStringList m_progress;
};

TEST_F(CloudContainersTest, ReadinessPollsEveryFiveSecondsUntilAnAnswerOrTheDeadline) {
  const Json idle = Json::object();
  const Json downloading{{"available", false}, {"downloading", true}};
  const Json available{{"available", true}, {"downloading", false}};
  const Json timedOut{{"available", false},
                      {"downloading", true},
                      {"error", "Timed out waiting for container c to sync on helvo-cloud"}};
  const struct {
    const char* label;
    std::vector<Json> statuses;
    std::vector<Json> syncs;
    Json result;
    int statusReads;
    int syncRequests;
    Millis waited;
  } cases[] = {
      {"available at once", {available}, {}, available, 1, 0, Millis(0)},
      {"idle: one sync, then polls", {idle, downloading, available}, {downloading}, available, 3, 1, Millis(10000)},
      {"already downloading: no sync", {downloading, available}, {}, available, 2, 0, Millis(5000)},
      {"stopped without result: a new sync after each poll",
       {idle, idle, idle, available},
       {idle},
       available,
       4,
       3,
       Millis(15000)},
      {"the sync answer's error ends the wait",
       {idle},
       {Json{{"error", "  no such image  "}}},
       Json{{"error", "  no such image  "}},
       1,
       1,
       Millis(0)},
      {"an error while polling ends the wait",
       {downloading, Json{{"downloading", false}, {"error", "disk full"}}},
       {},
       Json{{"downloading", false}, {"error", "disk full"}},
       2,
       0,
       Millis(5000)},
      {"a blank error is no error",
       {downloading, Json{{"downloading", true}, {"error", " "}}, available},
       {},
       available,
       3,
       0,
       Millis(10000)},
      {"deadline after 600 s: no read starts at it", {downloading}, {}, timedOut, 120, 0, Millis(600000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::FakeHttpServer server;
    FakeContainerCloud cloud(server);
    CloudClient client(server.baseUrl());
    VirtualClock clock;
    ClusterContext context(m_a2a, client, m_ssh, clock);
    cloud.script("c", c.statuses, c.syncs);

    EXPECT_EQ(test::await(CloudContainerDistribution(context).ensureCloudContainerReady(QStringLiteral("c"))),
              c.result);
    EXPECT_EQ(cloud.count(QStringLiteral("GET /api/v1/container/c/status")), c.statusReads);
    EXPECT_EQ(cloud.count(QStringLiteral("POST /api/v1/container/c/sync")), c.syncRequests);
    EXPECT_EQ(clock.now(), c.waited);
  }

  // Failures of the cloud itself reach the caller.
  try {
    test::await(m_distribution.ensureCloudContainerReady(QStringLiteral("missing")));
    FAIL();
  } catch (const CloudException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("GET /api/v1/container/missing/status failed: 404"));
  }
}

TEST_F(CloudContainersTest, EarlyFailuresTouchNoNode) {
  useFakeSsh();
  const QStringList hosts{QStringLiteral("127.0.0.11"), QStringLiteral("127.0.0.12")};

  EXPECT_THROW(deployFromCloud({}), StateError);

  m_fake.failCatalog(500);
  EXPECT_EQ(
      deployFromCloud(hosts),
      (Json{{"success", false},
            {"error",
             "Failed to reach helvo-cloud container API: CloudException: GET /api/v1/container/status failed: 500"},
            {"images", Json::array()}}));
  EXPECT_TRUE(fakeSshCalls().isEmpty());

  // Only the vendor probes run (two per attempt, three attempts per node).
  m_fake.failCatalog(200);
  m_fake.setCatalog(Json::parse(R"([{"vendor": "intel", "container_id": "x"}, {"container_id": "y"}, 7])"));
  EXPECT_EQ(
      deployFromCloud(hosts),
      (Json{{"success", false},
            {"error", "Unable to detect node GPU vendors and helvo-cloud catalog has no supported vendor entries."},
            {"images", Json::array()}}));
  EXPECT_EQ(fakeSshCalls().size(), 12);
  EXPECT_EQ(m_fake.requests(), QStringList(2, QStringLiteral("GET /api/v1/container/status")));
}

// This catalog publishes no digests: each tar is taken on its size, and said so.
const QString kUnverified = QStringLiteral("Container orvane-%1.tar is unverified: helvo-cloud publishes no SHA-256 for it");

TEST_F(CloudContainersTest, UnknownVendorsFallBackToTheCatalogAndFetchItsTars) {
  useFakeSsh();
  useWorkspaceCache();
  // A zero-length file in the cache is fetched again.
  test::writeFile(cacheFile("nvidia"), QByteArray());
  m_fake.setCatalog(Json::parse(R"([
      {"vendor": "nvidia", "container_id": "../../sessions/s/cancel", "available": false, "downloading": false},
      {"vendor": " NVIDIA ", "container_id": "nv-image", "available": true, "downloading": false},
      {"vendor": "nvidia", "container_id": "nv-image", "available": false, "downloading": false},
      {"vendor": "nvidia", "container_id": "nv-image", "available": true},
      {"vendor": "amd", "container_id": "amd-image", "available": false, "downloading": true}])"));
  m_fake.script("nv-image", {Json{{"available", true}}});
  m_fake.script("amd-image", {Json{{"downloading", true}}, Json{{"available", true}}});
  m_fake.serveTar("nv-image", QByteArray(1536 * 1024, 'n'));
  m_fake.serveTar("amd-image", QByteArray(100, 'a'));

  const Json result = deployFromCloud({QStringLiteral("127.0.0.11"), QStringLiteral("127.0.0.12")});

  // Both tars are now in the cache, but nodes without a known vendor get none of them.
  EXPECT_EQ(test::readFile(cacheFile("nvidia")).size(), 1536 * 1024);
  EXPECT_EQ(test::readFile(cacheFile("amd")), QByteArray(100, 'a'));
  EXPECT_EQ(result, Json::parse(R"({"success": false, "images": [{"name": "vendor-detection", "tar": "",
      "vendor": "unknown", "nodes": [
        {"hostname": "127.0.0.11", "loaded": false, "error": "Unsupported or undetected GPU vendor (unknown). Expected one of: nvidia, amd"},
        {"hostname": "127.0.0.12", "loaded": false, "error": "Unsupported or undetected GPU vendor (unknown). Expected one of: nvidia, amd"}]}]})"))
      << result.dump(1);
  // The id that is no plain name never reaches the cloud; " NVIDIA " is compared as it is and
  // skipped; the last nvidia entry finds the earlier one's tar in the cache.
  EXPECT_EQ(m_fake.requests(), (QStringList{QStringLiteral("GET /api/v1/container/status"),
                                            QStringLiteral("POST /api/v1/container/nv-image/sync"),
                                            QStringLiteral("GET /api/v1/container/nv-image/status"),
                                            QStringLiteral("GET /api/v1/container/nv-image/download"),
                                            QStringLiteral("GET /api/v1/container/amd-image/status"),
                                            QStringLiteral("GET /api/v1/container/amd-image/status"),
                                            QStringLiteral("GET /api/v1/container/amd-image/download")}));
  EXPECT_EQ(m_progress, (QStringList{QStringLiteral("Fetching container catalog from cloud..."),
                                     QStringLiteral("Detecting GPU vendors on nodes..."),
                                     QStringLiteral("Waiting for nv-image to be ready on cloud..."),
                                     QStringLiteral("Downloading orvane-nvidia.tar from cloud..."),
                                     kUnverified.arg("nvidia"),
                                     QStringLiteral("Container orvane-nvidia.tar already cached locally"),
                                     kUnverified.arg("nvidia"),
                                     QStringLiteral("Waiting for amd-image to be ready on cloud..."),
                                     QStringLiteral("Downloading orvane-amd.tar from cloud..."),
                                     kUnverified.arg("amd"),
                                     QStringLiteral("Loading container images onto nodes...")}));
}

TEST_F(CloudContainersTest, TheHubIsTheUploadedAddressMostNodesMountTheShareFrom) {
  useFakeSsh();
  const QString a = QStringLiteral("127.0.0.11"), b = QStringLiteral("127.0.0.12"), c = QStringLiteral("127.0.0.13"),
                d = QStringLiteral("127.0.0.14");
  const struct {
    const char* label;
    std::vector<std::pair<QString, QByteArray>> mounts;
    std::optional<QString> remembered;
    std::optional<QString> hub;
  } cases[] = {
      {"most reports win",
       {{a, "127.0.0.13:/export\n"}, {b, "127.0.0.13:/export"}, {d, "127.0.0.12:/export"}, {c, ""}},
       std::nullopt,
       c},
      {"a tie goes to the address counted first",
       {{a, "127.0.0.14:/x"}, {b, "127.0.0.12:/x"}, {c, "127.0.0.12:/x"}, {d, "127.0.0.14:/x"}},
       std::nullopt,
       d},
      {"an address outside the list does not count",
       {{a, "127.0.0.99:/x"}, {b, "127.0.0.99:/x"}},
       std::nullopt,
       std::nullopt},
      {"nothing found keeps the remembered hub", {{a, "filer:/export"}, {b, "/dev/sdb1"}}, b, b},
      {"a remembered hub outside the list is forgotten", {}, QStringLiteral("127.0.0.99"), std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    for (const QString& host : {a, b, c, d}) QFile::remove(m_fakeDir.filePath(host + QStringLiteral(".mount")));
    for (const auto& [host, text] : tc.mounts) fakeAnswer(host, "mount", text);
    m_context.uploadedHosts = {a, b, c, d};
    m_context.nfsHubHost = tc.remembered;
    EXPECT_EQ(test::await(m_distribution.detectNfsServerIp()), tc.hub);
    if (tc.hub) EXPECT_EQ(m_context.nfsHubHost, tc.hub);
  }
}

TEST_F(CloudContainersTest, ACloudOnLoopbackIsNeverHandedToAHubElsewhere) {
  const struct {
    const char* host;
    bool loopback;
  } hosts[] = {{"localhost", true}, {"LocalHost", true}, {"127.0.0.1", true}, {"127.200.3.4", true},
               {"::1", true},       {"10.213.0.1", false}, {"128.0.0.1", false}, {"localhost.example", false},
               {"::2", false},      {"", false}};
  for (const auto& tc : hosts) EXPECT_EQ(isLoopbackHost(QString::fromLatin1(tc.host)), tc.loopback) << tc.host;

  // Both nodes mount the share from the first; the cloud (this fake) listens on 127.0.0.1.
  useFakeSsh();
  useWorkspaceCache();
  const QString hub = QStringLiteral("192.0.2.11"), other = QStringLiteral("192.0.2.12");
  for (const QString& host : {hub, other}) {
    fakeAnswer(host, "vendor", "nvidia");
    fakeAnswer(host, "mount", "192.0.2.11:/mnt/shared");
  }
  m_fake.setCatalog(Json::parse(R"([{"vendor": "nvidia", "container_id": "orvane-nvidia", "available": true}])"));
  m_fake.script("orvane-nvidia", {Json{{"available", true}}});
  m_fake.serveTar("orvane-nvidia", QByteArray(100, 'n'));

  deployFromCloud({hub, other});
  EXPECT_EQ(m_context.nfsHubHost, hub);
  EXPECT_TRUE(m_progress.contains(QStringLiteral("Not using NFS hub 192.0.2.11: helvo-cloud is at the loopback address "
                                                 "127.0.0.1, which the nodes cannot reach; copying through this "
                                                 "workstation.")))
      << m_progress.join(QLatin1Char('\n')).toStdString();
  EXPECT_FALSE(m_progress.contains(QStringLiteral("Using NFS hub distribution via 192.0.2.11...")));
  // The workstation fetched the tar; the cloud never saw a hub's download by vendor name.
  EXPECT_EQ(test::readFile(cacheFile("nvidia")), QByteArray(100, 'n'));
  EXPECT_EQ(m_fake.count(QStringLiteral("GET /api/v1/container/nvidia/download")), 0);
}

class CloudContainerNodeTest : public CloudContainersTest {
 protected:
  void SetUp() override {
    ORVANE_REQUIRE_SSHD();
    m_sshd = test::SshServer::instance();
    m_node.emplace(*m_sshd);
    m_context.sshSettings = m_sshd->keySettings();
    m_node->setVendor(QStringLiteral("127.0.0.1"), QStringLiteral("nvidia"));
    test::makeDockerArchive(m_tars.filePath(QStringLiteral("nvidia.tar")), test::hexDigest('a'),
                            QStringLiteral("helvo/orvane:nvidia"), 512 * 1024);
    useWorkspaceCache();
  }
  void TearDown() override {
    if (m_sshd) runOnNode(ContainerNode::unmountShared());
    CloudContainersTest::TearDown();
  }
  SshResult runOnNode(const QString& command) {
    return test::await(m_ssh.runCommand(command, QStringLiteral("127.0.0.1"), m_sshd->keySettings(), Millis(20000)));
  }
  QByteArray nvidiaTar() const { return test::readFile(m_tars.filePath(QStringLiteral("nvidia.tar"))); }

  test::SshServer* m_sshd = nullptr;
  std::optional<ContainerNode> m_node;
  QTemporaryDir m_tars;
};

TEST_F(CloudContainerNodeTest, WithoutAHubInTheListTheWorkstationCachesAndCopies) {
  // The share is mounted, but from a server that is not one of the uploaded nodes.
  ASSERT_TRUE(runOnNode(ContainerNode::mountShared(QStringLiteral("127.0.0.99:/export")))
                  .stdOut.contains(QStringLiteral("MOUNTED")));
  m_fake.setCatalog(Json::parse(R"([{"vendor": "nvidia", "container_id": "orvane-nvidia", "available": true}])"));
  m_fake.script("orvane-nvidia", {Json{{"available", true}}});
  m_fake.serveTar("orvane-nvidia", nvidiaTar());

  const Json first = deployFromCloud({QStringLiteral("127.0.0.1")});
  EXPECT_EQ(first["success"], true) << first.dump(1);
  EXPECT_FALSE(first.contains("distribution"));
  EXPECT_EQ(first["images"][0]["nodes"][0]["image_id"], toStd(idOf('a')));
  EXPECT_EQ(test::readFile(cacheFile("nvidia")), nvidiaTar());
  EXPECT_EQ(m_node->loads(QStringLiteral("127.0.0.1")).size(), 1);

  const Json second = deployFromCloud({QStringLiteral("127.0.0.1")});
  EXPECT_EQ(second["images"][0]["nodes"][0]["skipped"], true) << second.dump(1);
  EXPECT_EQ(m_fake.count(QStringLiteral("GET /api/v1/container/orvane-nvidia/download")), 1);
  EXPECT_EQ(m_node->loads(QStringLiteral("127.0.0.1")).size(), 1);
  EXPECT_TRUE(m_progress.contains(QStringLiteral("Container orvane-nvidia.tar already cached locally")));
}

TEST_F(CloudContainerNodeTest, TheHubDownloadsOnceIntoTheShareAndEveryNodeLoadsFromIt) {
  ASSERT_TRUE(runOnNode(ContainerNode::mountShared(QStringLiteral("127.0.0.1:/export")))
                  .stdOut.contains(QStringLiteral("MOUNTED")));
  const QString hub = QStringLiteral("127.0.0.1");
  const QString nodeB = QString::fromLatin1(ContainerNode::kNodeB);  // no GPU seen: gets the only vendor found
  const QString shared = QStringLiteral("/mnt/shared/containers/dist/nvidia/orvane-nvidia.tar");
  // The hub route addresses the cloud's containers by vendor name.
  m_fake.setCatalog(Json::parse(R"([{"vendor": "nvidia", "container_id": "orvane-nvidia", "downloading": true}])"));
  m_fake.script("nvidia", {Json{{"available", true}}});
  m_fake.serveTar("nvidia", {}, 404);

  // A failed download leaves nothing under the final name, and the route falls back to this
  // workstation (where this cloud has no tar under the catalog's id either).
  const Json failed = deployFromCloud({hub, nodeB});
  EXPECT_EQ(failed["success"], false) << failed.dump(1);
  EXPECT_FALSE(failed.contains("distribution")) << failed.dump(1);
  const QString fallback = QStringLiteral(
      "Falling back to copying through this workstation: NFS hub 127.0.0.1 could not download orvane-nvidia.tar "
      "from helvo-cloud.");
  ASSERT_GE(m_progress.indexOf(fallback), 1) << m_progress.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(m_progress[m_progress.indexOf(fallback) - 1].startsWith(QStringLiteral("Download of orvane-nvidia.tar failed: ")));
  EXPECT_TRUE(m_progress.contains(QStringLiteral("Waiting for orvane-nvidia to be ready on cloud...")));
  EXPECT_FALSE(QFileInfo::exists(m_sshd->nodePath(shared)));
  EXPECT_TRUE(m_node->loads(QStringLiteral("127.0.0.2")).isEmpty());
  EXPECT_EQ(m_context.nfsHubHost, hub);

  m_fake.serveTar("nvidia", nvidiaTar());
  const Json loaded = deployFromCloud({hub, nodeB});
  const Json expected = {{"success", true},
                         {"distribution", "nfs"},
                         {"nfs_server", "127.0.0.1"},
                         {"images",
                          {{{"name", "helvo/orvane:nvidia"},
                            {"tar", "orvane-nvidia.tar"},
                            {"vendor", "nvidia"},
                            {"nodes",
                             {{{"hostname", "127.0.0.1"},
                               {"vendor", "nvidia"},
                               {"loaded", true},
                               {"skipped", true},
                               {"image_id", idOf('a')}},
                              {{"hostname", "node-b"},
                               {"vendor", "nvidia"},
                               {"loaded", true},
                               {"image_id", idOf('a')},
                               {"output", "Loaded image: helvo/orvane:nvidia\nLOAD_OK"}}}}}}}};
  EXPECT_EQ(loaded, expected) << loaded.dump(1);
  EXPECT_EQ(test::readFile(m_sshd->nodePath(shared)), nvidiaTar());
  EXPECT_EQ(m_node->loads(QStringLiteral("127.0.0.1")), QStringList{shared});
  EXPECT_EQ(m_node->loads(QStringLiteral("127.0.0.2")), QStringList{shared});
  EXPECT_EQ(m_progress, (QStringList{QStringLiteral("Fetching container catalog from cloud..."),
                                     QStringLiteral("Detecting GPU vendors on nodes..."),
                                     QStringLiteral("Using NFS hub distribution via 127.0.0.1..."),
                                     // This catalog publishes no digest.
                                     QStringLiteral("Container orvane-nvidia.tar is unverified: helvo-cloud "
                                                    "publishes no SHA-256 for it"),
                                     QStringLiteral("Waiting for nvidia to be ready on cloud..."),
                                     QStringLiteral("Downloading orvane-nvidia.tar to NFS server..."),
                                     QStringLiteral("Loading container images from NFS shared storage...")}));

  // Already on the share: no cloud call beyond the catalog, nodes that hold the image skip it.
  const int requestsBefore = int(m_fake.requests().size());
  const Json again = deployFromCloud({hub, nodeB});
  EXPECT_EQ(again["success"], true) << again.dump(1);
  EXPECT_EQ(again["images"][0]["nodes"][1]["skipped"], true);
  EXPECT_EQ(m_fake.requests().mid(requestsBefore), QStringList{QStringLiteral("GET /api/v1/container/status")});
  EXPECT_EQ(m_fake.count(QStringLiteral("GET /api/v1/container/nvidia/download")), 3);  // curl and wget got 404
  EXPECT_EQ(m_node->loads(QStringLiteral("127.0.0.2")).size(), 1);
  EXPECT_EQ(m_progress.size(), 5);  // no waiting, no downloading
}

QString sha256Of(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A tar on the share or in the cache that is not the published one is never loaded: the hub
// fetches it again, and a cloud that serves other bytes than it publishes is refused.
TEST_F(CloudContainerNodeTest, TarsThatDoNotMatchThePublishedSha256AreRefused) {
  ASSERT_TRUE(runOnNode(ContainerNode::mountShared(QStringLiteral("127.0.0.1:/export")))
                  .stdOut.contains(QStringLiteral("MOUNTED")));
  const QString hub = QStringLiteral("127.0.0.1");
  const QString shared = QStringLiteral("/mnt/shared/containers/dist/nvidia/orvane-nvidia.tar");
  const QByteArray genuine = nvidiaTar();
  QByteArray tampered = genuine;
  tampered[tampered.size() - 1] = char(tampered.back() ^ 1);
  const Json catalog = Json::array({Json{{"vendor", "nvidia"}, {"container_id", "nvidia"}, {"available", true},
                                         {"sha256", sha256Of(genuine)}}});
  m_fake.setCatalog(catalog);
  m_fake.script("nvidia", {catalog[0]});

  // Tampered on the share: replaced by the published tar before any node loads it.
  test::writeFile(m_sshd->nodePath(shared), tampered);
  m_fake.serveTar("nvidia", genuine);
  const Json repaired = deployFromCloud({hub});
  EXPECT_EQ(repaired["success"], true) << repaired.dump(1);
  EXPECT_EQ(test::readFile(m_sshd->nodePath(shared)), genuine);
  EXPECT_TRUE(m_progress.contains(
      QStringLiteral("orvane-nvidia.tar on the share failed its SHA-256 check; downloading it again...")));
  EXPECT_EQ(m_fake.count(QStringLiteral("GET /api/v1/container/nvidia/download")), 1);

  // The cloud serves other bytes than it publishes: nothing reaches the share's name or docker.
  ASSERT_TRUE(runOnNode(QStringLiteral("rm -f ") + shared).success);
  const int loadsBefore = int(m_node->loads(hub).size());
  m_fake.serveTar("nvidia", tampered);
  const Json refused = deployFromCloud({hub});
  EXPECT_EQ(refused["success"], false) << refused.dump(1);
  EXPECT_FALSE(QFileInfo::exists(m_sshd->nodePath(shared)));
  EXPECT_EQ(int(m_node->loads(hub).size()), loadsBefore);
  EXPECT_TRUE(std::any_of(m_progress.begin(), m_progress.end(), [&](const QString& line) {
    return line.contains(QStringLiteral("failed its SHA-256 check (expected %1, found %2)")
                             .arg(sha256Of(genuine), sha256Of(tampered)));
  })) << m_progress.join('\n').toStdString();
}

TEST_F(CloudContainerNodeTest, ATamperedTarInTheLocalCacheIsDownloadedAgain) {
  ASSERT_TRUE(runOnNode(ContainerNode::mountShared(QStringLiteral("127.0.0.99:/export")))
                  .stdOut.contains(QStringLiteral("MOUNTED")));
  const QByteArray genuine = nvidiaTar();
  m_fake.setCatalog(Json::array({Json{{"vendor", "nvidia"}, {"container_id", "orvane-nvidia"}, {"available", true},
                                      {"sha256", sha256Of(genuine)}}}));
  m_fake.script("orvane-nvidia", {Json{{"available", true}}});
  m_fake.serveTar("orvane-nvidia", genuine);
  test::writeFile(cacheFile("nvidia"), QByteArray(genuine.size(), 'x'));  // same size, other bytes

  const Json result = deployFromCloud({QStringLiteral("127.0.0.1")});
  EXPECT_EQ(result["success"], true) << result.dump(1);
  EXPECT_EQ(test::readFile(cacheFile("nvidia")), genuine);
  EXPECT_EQ(m_fake.count(QStringLiteral("GET /api/v1/container/orvane-nvidia/download")), 1);
  EXPECT_TRUE(m_progress.contains(QStringLiteral("Cached orvane-nvidia.tar failed its SHA-256 check; downloading it again...")));
  EXPECT_EQ(m_node->loads(QStringLiteral("127.0.0.1")).size(), 1);
}

}  // namespace
}  // namespace orvane
