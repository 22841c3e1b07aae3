#include "workflow/wizard/node_ip.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(NodeIpTest, NodeNumbersResolveToUploadedHostsWithinTheList) {
  const QStringList hosts = {"10.0.0.1", "10.0.0.2", "node-c.lab"};
  const struct {
    const char* text;
    const char* resolved;
  } table[] = {
      {"gpu-node-03", "node-c.lab"},
      {"gpu-node-1", "10.0.0.1"},
      {"gpu-node-002", "10.0.0.2"},
      {"ISS-health.1.3-gpu-node-02", "10.0.0.2"},   // anywhere in the text
      {"gpu-node-02 and gpu-node-03", "10.0.0.2"},  // the first one
      {"gpu-node-00", "gpu-node-00"},
      {"gpu-node-04", "gpu-node-04"},
      {"gpu-node-99999999999999999999999", "gpu-node-99999999999999999999999"},
      {"10.0.0.9", "10.0.0.9"},
      {"gpu-node-", "gpu-node-"},
      {"", ""},
  };
  for (const auto& row : table)
    EXPECT_EQ(resolveNodeIp(QString::fromLatin1(row.text), hosts), QString::fromLatin1(row.resolved)) << row.text;
  EXPECT_EQ(resolveNodeIp(QStringLiteral("gpu-node-01"), {}), QStringLiteral("gpu-node-01"));
}

}  // namespace
}  // namespace orvane
