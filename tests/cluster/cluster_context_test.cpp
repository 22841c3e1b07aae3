#include "cluster/cluster_context.h"

#include "common/errors.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(ClusterContextTest, NodeOperationsNeedSubmittedHosts) {
  A2aClient a2a;
  CloudClient cloud(QStringLiteral("http://127.0.0.1:1"));
  SshClient ssh;
  ClusterContext context(a2a, cloud, ssh, systemClock());
  try {
    context.requireHosts();
    FAIL();
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Bad state: No cluster IPs. Call submitClusterIps first.");
  }
  context.uploadedHosts = {QStringLiteral("10.0.0.1")};
  EXPECT_NO_THROW(context.requireHosts());
}

}  // namespace
}  // namespace orvane
