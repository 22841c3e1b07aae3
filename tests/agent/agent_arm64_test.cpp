// The cross-built arm64 agent, run under qemu user-mode emulation.
#include "agent_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace orvane {
namespace {

using test::AgentProcess;

TEST(AgentArm64, TheCrossBuiltAgentServesUnderEmulation) {
#ifndef HELVO_AGENT_ARM64_PATH
  GTEST_SKIP() << "SKIPPED LOUDLY: the arm64 agent was not built (no aarch64-linux-gnu-g++)";
#else
  if (::access("/usr/bin/qemu-aarch64", X_OK) != 0)
    GTEST_SKIP() << "SKIPPED LOUDLY: /usr/bin/qemu-aarch64 (Debian qemu-user) is missing; the arm64 agent was not run";
  AgentProcess::Options options;
  options.launcher = "/usr/bin/qemu-aarch64";
  options.program = HELVO_AGENT_ARM64_PATH;
  options.startSeconds = 30;
  AgentProcess agent(options);
  ASSERT_TRUE(agent.running()) << agent.logText();
  const Json inventory = agent.data("inventory-collection", Json{{"node_id", "gpu-node-07"}});
  EXPECT_EQ(inventory["architecture"], "aarch64") << inventory.dump();
  EXPECT_EQ(agent.data("host-check", Json{{"test_id", "health.1.1"}})["status"], "PASSED");
  const Json command = agent.data("host-check", Json{{"test_id", "t"}, {"command", "echo"}, {"args", {"ok"}}});
  EXPECT_EQ(command["raw_output"], "ok\n");
#endif
}

}  // namespace
}  // namespace orvane
