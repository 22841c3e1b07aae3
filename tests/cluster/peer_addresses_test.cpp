#include "cluster/peer_addresses.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(PeerAddressesTest, CandidatesArePrivateLanFirstWithoutLoopbackOrRepeats) {
  const QString listing = QStringLiteral("10.0.0.5 172.17.0.1 192.168.1.20 127.0.0.1 10.0.0.5 fe80::1 300.1.1.1\n");
  EXPECT_EQ(extractIpv4Literals(listing),
            QStringList({"10.0.0.5", "172.17.0.1", "192.168.1.20"}));
  EXPECT_EQ(rankIpv4Candidates(extractIpv4Literals(listing)), QStringList({"192.168.1.20", "10.0.0.5", "172.17.0.1"}));
  EXPECT_EQ(rankIpv4Candidates({"9.9.9.9", "8.8.8.8", "169.254.1.1", "10.42.0.1", "172.20.0.1"}),
            QStringList({"172.20.0.1", "8.8.8.8", "9.9.9.9", "10.42.0.1"}));
}

TEST(PeerAddressesTest, PriorityRules) {
  const std::pair<const char*, int> rows[] = {
      {"192.168.0.1", 10}, {"10.42.1.1", 70},  {"10.1.1.1", 20},   {"172.17.0.2", 80}, {"172.18.0.2", 80},
      {"172.16.0.1", 30},  {"172.31.9.9", 30}, {"172.32.0.1", 60}, {"172.x.0.1", 60},  {"169.254.3.4", 90},
      {"8.8.8.8", 50}};
  for (const auto& [address, priority] : rows) EXPECT_EQ(ipv4Priority(QString::fromLatin1(address)), priority) << address;
}

TEST(PeerAddressesTest, Ipv4Literals) {
  EXPECT_TRUE(isIpv4Literal(QStringLiteral("0.0.0.0")));
  EXPECT_TRUE(isIpv4Literal(QStringLiteral("255.255.255.255")));
  for (const char* bad : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "a.b.c.d", "node1", "", "1.2.3.-4"})
    EXPECT_FALSE(isIpv4Literal(QString::fromLatin1(bad))) << bad;
}

TEST(PeerAddressesTest, ProbeCommandQuotesItsValues) {
  const QString command = peerReachabilityProbeCommand(QStringLiteral("10.0.0.5"), 2222);
  EXPECT_TRUE(command.startsWith(QStringLiteral("TARGET_IP='10.0.0.5' TARGET_PORT='2222' python3 - <<'PY'\n")));
  EXPECT_TRUE(command.endsWith(QStringLiteral("\nPY")));
}

}  // namespace
}  // namespace orvane
