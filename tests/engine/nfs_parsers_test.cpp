#include "engine/nfs_parsers.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(NfsParsers, FreeSpaceFromDf) {
  const struct {
    const char* output;
    int expected;
  } cases[] = {
      {"Avail Mounted on Type\n  80G /          ext4\n", 80},
      {" Avail Mounted on Type\r\n 1234G / xfs\r\n", 1234},
      {"df: cannot read table of mounted file systems\n  12G / ext4\n", 12},  // first matching line wins
      {"Avail Mounted on Type\n   -  / overlay\n", 0},
      {"Avail Mounted on Type\n", 0},
      {"", 0},
      {"80M / ext4", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFreeSpaceGb(QString::fromUtf8(c.output)), c.expected) << c.output;
}

TEST(NfsParsers, SizeBytes) {
  const struct {
    const char* text;
    qint64 expected;
  } cases[] = {
      {"931.5G", 1000190509056},  // truncated, not rounded
      {"1.8T", 1979120929996},
      {" 476.9g ", 512067475865},
      {"1.5M", 1572864},
      {"2K", 2048},
      {".5T", 549755813888},
      {"512", 512},
      {"10GB", 0},
      {"G", 0},
      {"1.2.3G", 0},
      {"abc", 0},
      {"", 0},
      {"1e3G", 0},
      {"99999999999T", 0},  // beyond 64 bits
  };
  for (const auto& c : cases) EXPECT_EQ(parseSizeBytes(QString::fromUtf8(c.text)), c.expected) << c.text;
}

// A node with a partitioned system disk, a mounted disk, a disk with a filesystem, a loop
// device and two empty solid-state disks of which the larger must win.
constexpr const char* kLsblk = R"(warning: something on stderr
{
   "blockdevices": [
      {"name":"sda", "size":"3.6T", "type":"disk", "mountpoint":null, "fstype":null, "rota":true, "pkname":null,
         "children": [
            {"name":"sda1", "size":"3.6T", "type":"part", "mountpoint":"/", "fstype":"ext4", "rota":true, "pkname":"sda"}
         ]
      },
      {"name":"sdb", "size":"7.3T", "type":"disk", "mountpoint":"/data", "fstype":"xfs", "rota":"1", "pkname":null},
      {"name":"sdc", "size":"5T", "type":"disk", "mountpoint":null, "fstype":"LVM2_member", "rota":"1", "pkname":null},
      {"name":"loop0", "size":"9T", "type":"loop", "mountpoint":null, "fstype":null, "rota":false, "pkname":null},
      {"name":"nvme0n1", "size":"931.5G", "type":"disk", "mountpoint":null, "fstype":null, "rota":false, "pkname":null},
      {"name":"nvme1n1", "size":"1.8T", "type":"disk", "mountpoint":null, "fstype":null, "rota":false, "pkname":null}
   ]
}
)";

TEST(NfsParsers, UnusedDevicePicksLargestEmptyWholeDisk) {
  const auto device = findUnusedDevice(QString::fromUtf8(kLsblk));
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name, QStringLiteral("nvme1n1"));
  EXPECT_EQ(device->sizeBytes, 1979120929996);
  EXPECT_TRUE(device->isNvme);
}

TEST(NfsParsers, UnusedDeviceCandidates) {
  const struct {
    const char* devices;  // the "blockdevices" list
    const char* name;     // expected device, "" for none
    bool isNvme;
  } cases[] = {
      // Rotational media are never NVMe, whatever the name says.
      {R"([{"name":"nvme0n1","size":"1.8T","type":"disk","rota":"1"}])", "nvme0n1", false},
      {R"([{"name":"nvme0n1","size":"1.8T","type":"disk","rota":" 0 "}])", "nvme0n1", true},
      {R"([{"name":"sdb","size":"1.8T","type":"disk","rota":"0"}])", "sdb", false},
      {R"([{"name":"nvme0n1","size":"1.8T","type":"disk"}])", "nvme0n1", false},
      // Empty children and empty texts do not count as use.
      {R"([{"name":"sdb","size":"1T","type":"disk","children":[],"mountpoint":"","fstype":""}])", "sdb", false},
      // Equal sizes keep the first.
      {R"([{"name":"sdb","size":"1T","type":"disk"},{"name":"sdc","size":"1T","type":"disk"}])", "sdb", false},
      {R"([{"name":"sdb","size":"1T","type":"disk"},{"name":"sdc","size":"1.1T","type":"disk"}])", "sdc", false},
      // Sizes may come as byte counts.
      {R"([{"name":"sdb","size":1000,"type":"disk"},{"name":"sdc","size":"999","type":"disk"}])", "sdb", false},
      {R"([{"name":"sdb","size":"1T","type":"disk","children":[{"name":"sdb1"}]}])", "", false},
      {R"([{"name":"sdb","size":"1T","type":"disk","mountpoint":"[SWAP]"}])", "", false},
      {R"([{"name":"sdb","size":"1T","type":"disk","fstype":"ext4"}])", "", false},
      {R"([{"name":"sr0","size":"1T","type":"rom"}])", "", false},
      {R"([])", "", false},
      // An entry that is not an object spoils the whole listing.
      {R"([{"name":"sdb","size":"1T","type":"disk"}, 7])", "", false},
  };
  for (const auto& c : cases) {
    const QString text = QStringLiteral("{\"blockdevices\": %1}").arg(QString::fromUtf8(c.devices));
    const auto device = findUnusedDevice(text);
    if (*c.name == '\0') {
      EXPECT_FALSE(device) << c.devices;
      continue;
    }
    ASSERT_TRUE(device) << c.devices;
    EXPECT_EQ(device->name, QString::fromUtf8(c.name)) << c.devices;
    EXPECT_EQ(device->isNvme, c.isNvme) << c.devices;
  }
}

TEST(NfsParsers, UnusedDeviceRefusesWhatIsNotAListing) {
  for (const char* text : {"", "lsblk: command not found", "{not json}", "{\"other\": 1}",
                           "{\"blockdevices\": {\"name\": \"sdb\"}}", "[{\"name\":\"sdb\",\"type\":\"disk\"}]"})
    EXPECT_FALSE(findUnusedDevice(QString::fromUtf8(text))) << text;
  // A node's hostile answer: deep enough to overflow any recursive walk of the tree.
  const QString deep = QStringLiteral("{\"blockdevices\": ") + QString(500000, QLatin1Char('[')) +
                       QString(500000, QLatin1Char(']')) + QLatin1Char('}');
  EXPECT_FALSE(findUnusedDevice(deep));
}

TEST(NfsParsers, NfsMounts) {
  EXPECT_TRUE(parseNfsMounts(QStringLiteral("NONE\n")).empty());
  EXPECT_TRUE(parseNfsMounts(QStringLiteral("\n  \n")).empty());
  const auto mounts = parseNfsMounts(QStringLiteral("/mnt/shared  10.0.0.9:/export\n\n\t/data\tnas:/vol/data \n/lonely\n"));
  const std::vector<NfsMount> expected{{QStringLiteral("/mnt/shared"), QStringLiteral("10.0.0.9:/export")},
                                       {QStringLiteral("/data"), QStringLiteral("nas:/vol/data")},
                                       {QStringLiteral("/lonely"), QString()}};
  EXPECT_EQ(mounts, expected);
}

TEST(NfsParsers, FirstIp) {
  const struct {
    const char* output;
    const char* expected;  // nullptr: none
  } cases[] = {
      {"127.0.0.1 10.0.1.5 172.17.0.1 fe80::1\n", "10.0.1.5"},
      {"fd00::5 192.168.0.9", "192.168.0.9"},
      {"  10.0.0.7  ", "10.0.0.7"},
      {"127.0.0.1", nullptr},
      {"10.0.0 10.0.0.1.2 fe80::1", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto ip = parseFirstIp(QString::fromUtf8(c.output));
    if (c.expected)
      EXPECT_EQ(ip, std::optional<QString>(QString::fromUtf8(c.expected))) << c.output;
    else
      EXPECT_FALSE(ip) << c.output;
  }
}

}  // namespace
}  // namespace orvane
