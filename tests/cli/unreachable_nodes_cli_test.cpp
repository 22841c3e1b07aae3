// orvane-cli test-nodes in a private network namespace, beside a live sshd: a node whose network
// drops every packet, one without a route and one that refuses must each be told apart, and
// all of them within seconds rather than ssh's ConnectTimeout.
#include "common/json.h"
#include "support/qt_printers.h"
#include "support/ssh_server.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(UnreachableNodesCli, EachKindOfDeadNodeIsNamedWithinSeconds) {
  ORVANE_REQUIRE_SSHD();
  auto* node = test::SshServer::instance();
  QTemporaryDir dir;
  const QString hosts = dir.filePath(QStringLiteral("hosts.txt"));
  {
    QFile f(hosts);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // live sshd, silent (packets dropped), no route, nothing listening
    f.write("127.0.0.1\n192.0.2.2\n198.51.100.7\n127.0.0.2\n");
  }
  // Nothing leaves the namespace: its only links are loopback and a veth pair whose far end
  // ignores frames to the silent node's made-up hardware address.
  const QString script =
      QStringLiteral(
          "set -e; ip link set lo up; ip link add orvdrop0 type veth peer name orvdrop1; "
          "ip addr add 192.0.2.1/24 dev orvdrop0; ip link set orvdrop0 up; ip link set orvdrop1 up; "
          "ip neigh add 192.0.2.2 lladdr 02:00:00:00:00:02 dev orvdrop0 nud permanent; "
          "ip route add unreachable 198.51.100.0/24; "
          "/usr/sbin/sshd -D -f %1/sshd_config & sp=$!; "
          "for i in $(seq 50); do ss -Hltn 'sport = :%2' | grep -q . && break; sleep 0.1; done; "
          "set +e; t0=$(date +%s%N); %3 test-nodes --json --hosts %4 --port %2 --identity %5; rc=$?; "
          "echo \"test-nodes took $(( ($(date +%s%N) - t0) / 1000000 )) ms\" >&2; kill $sp; exit $rc")
          .arg(node->dir())
          .arg(node->port())
          .arg(QStringLiteral(ORVANE_CLI_PATH), hosts, node->identityFile());
  QProcess p;
  p.start(QStringLiteral("/usr/bin/unshare"), {QStringLiteral("--net"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), script});
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString err = QString::fromUtf8(p.readAllStandardError());
  const QByteArray out = p.readAllStandardOutput();
  if (p.exitCode() != 1 || out.isEmpty())
    ORVANE_FIXTURE_UNAVAILABLE("NETWORK NAMESPACE TEST", "exit " + std::to_string(p.exitCode()) + ": " + err.toStdString(), false);

  const Json result = Json::parse(out.toStdString());
  ASSERT_EQ(result["nodes"].size(), 4u) << out.toStdString();
  EXPECT_EQ(result["nodes"][0]["status"], "reachable") << result.dump();
  const struct {
    const char* host;
    const char* text;
  } dead[] = {
      {"192.0.2.2", " unreachable: no answer within 2 s (TCP connect; node or its network down)"},
      {"198.51.100.7", " unreachable: no route (TCP connect: host unreachable)"},
      {"127.0.0.2", ": Connection refused (TCP connect: the node answers, nothing accepts SSH on that port)"},
  };
  for (size_t i = 0; i < std::size(dead); ++i) {
    const Json& n = result["nodes"][i + 1];
    EXPECT_EQ(n["hostname"], dead[i].host);
    EXPECT_EQ(n["status"], "unreachable");
    EXPECT_EQ(n["error"], QStringLiteral("%1:%2%3").arg(QLatin1String(dead[i].host)).arg(node->port()).arg(QLatin1String(dead[i].text)).toStdString());
  }
  // ssh alone would wait its ConnectTimeout (10 s) on the silent node. Only the command is
  // timed: the namespace's sshd starting up is not part of it.
  const auto took = QRegularExpression(QStringLiteral("test-nodes took (\\d+) ms")).match(err);
  ASSERT_TRUE(took.hasMatch()) << err.toStdString();
  EXPECT_LT(took.captured(1).toInt(), 6000) << err.toStdString();
}

}  // namespace
}  // namespace orvane
