#include "cluster/validation_session.h"

#include "engine/reverse_plan.h"

#include "support/await.h"
#include "support/fake_agent.h"
#include "support/fake_http_server.h"
#include "support/qt_printers.h"
#include "support/ssh_server.h"

#include <QFile>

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

// Where the other nodes reach a node: a named host's addresses (`hostname -I` on it) are
// probed from every other node, best first, and the first one all of them reach is its peer
// address, which the first multi-node job gets as MASTER_ADDR. The nodes are the real sshd
// under two names; shims on its PATH print the address list and answer the probes from a table,
// so no address beyond loopback is ever contacted.
class PeerAddressSelectionTest : public ValidationSessionTest {
 protected:
  void SetUp() override {
    ORVANE_REQUIRE_SSHD();
    server = test::SshServer::instance();
    context.sshSettings = server->keySettings();
    // "localhost" is a name, so its addresses are looked up; "127.0.0.1" is its own address.
    context.uploadedHosts = context.workerHosts = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")};
    context.workerUrls = {first.url(), third.url()};
    write(server->nodeBinDir() + QStringLiteral("/hostname"),
          QStringLiteral("#!/bin/sh\ncat %1/peer-listing\n").arg(server->dir()).toUtf8(), true);
    write(server->nodeBinDir() + QStringLiteral("/python3"),
          QStringLiteral("#!/bin/sh\n"
                         "[ -n \"${TARGET_IP:-}\" ] || exec /usr/bin/python3 \"$@\"\n"
                         "cat >/dev/null\n"
                         "echo \"$TARGET_IP $TARGET_PORT\" >> %1/peer-probes\n"
                         "if grep -qxF \"$TARGET_IP\" %1/peer-reachable; then echo OK; else echo FAIL; fi\n")
              .arg(server->dir())
              .toUtf8(),
          true);
  }
  void TearDown() override {
    if (!server) return;
    for (const char* name : {"/hostname", "/python3"}) QFile::remove(server->nodeBinDir() + QLatin1String(name));
  }

  static void write(const QString& path, const QByteArray& text, bool executable = false) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text);
    f.close();
    if (executable) f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  QStringList lines(const QString& name) {
    QFile f(server->dir() + QLatin1Char('/') + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                       : QStringList();
  }

  // Runs the round up to the first multi-node job and returns the master address node 1 got.
  QString firstMasterAddress() {
    const size_t before = first.received("container-workload").size();
    auto stream = session.runValidationStream([] { return false; }, {}, 1, QStringLiteral("ignored"));
    test::await(untilFirstJob(std::move(stream)));
    const std::vector<Json> sent = first.received("container-workload");
    for (size_t i = before; i < sent.size(); ++i)
      if (sent[i].contains("MASTER_ADDR")) return toQ(sent[i]["MASTER_ADDR"].get<std::string>());
    return QStringLiteral("<no multi-node job>");
  }
  static QCoro::Task<> untilFirstJob(QCoro::AsyncGenerator<ValidationEvent> stream) {
    auto it = co_await stream.begin();
    while (it != stream.end() && !((*it).type == QLatin1String("test_result") && (*it).testId &&
                                   isMultiNodeCheck(*(*it).testId)))
      co_await ++it;
  }

  test::SshServer* server = nullptr;
};

TEST_F(PeerAddressSelectionTest, TheFirstCandidateEveryOtherNodeReachesWins) {
  const struct {
    const char* name;
    QByteArray listing;      // what `hostname -I` prints on the named node
    QByteArray reachable;    // addresses the probes reach, one a line
    QStringList probes;      // every probe in order: the named node's candidates, then 127.0.0.1's own
    const char* master;
  } cases[] = {
      {"the second candidate answers",
       "10.9.0.5 192.168.7.7 172.17.0.1 127.0.0.1\n",
       "10.9.0.5\n127.0.0.1\n",
       {"192.168.7.7", "10.9.0.5", "127.0.0.1"},
       "10.9.0.5"},
      {"the best candidate answers: no further probes",
       "10.9.0.5 192.168.7.7\n",
       "192.168.7.7\n10.9.0.5\n",
       {"192.168.7.7", "127.0.0.1"},
       "192.168.7.7"},
      {"none answers: the best of at most four, all probed",
       "172.17.0.1 169.254.0.9 10.9.0.5 100.64.0.9 192.168.7.7\n",
       "",
       {"192.168.7.7", "10.9.0.5", "100.64.0.9", "172.17.0.1", "127.0.0.1"},
       "192.168.7.7"},
      // No address: the host name itself, which is loopback, so the first peer entry as it is.
      {"no address listed", "", "127.0.0.1\n", {"127.0.0.1"}, "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(server->dir() + QStringLiteral("/peer-listing"), c.listing);
    write(server->dir() + QStringLiteral("/peer-reachable"), c.reachable);
    QFile::remove(server->dir() + QStringLiteral("/peer-probes"));

    EXPECT_EQ(firstMasterAddress(), QString::fromLatin1(c.master));
    QStringList probed, ports;
    for (const QString& line : lines(QStringLiteral("peer-probes"))) {
      probed << line.section(QLatin1Char(' '), 0, 0);
      ports << line.section(QLatin1Char(' '), 1, 1);
    }
    EXPECT_EQ(probed, c.probes);
    EXPECT_EQ(ports, QStringList(c.probes.size(), QString::number(server->port())));
  }
}

}  // namespace
}  // namespace orvane
