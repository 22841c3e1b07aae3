// The command form of host-check: real processes, their output and exit code, and the
// time-out (who may use it: agent_auth_test.cpp).
#include "agent_process.h"
#include "clients/a2a_client.h"
#include "engine/nfs_parsers.h"
#include "engine/nfs_setup.h"
#include "support/await.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace orvane {
namespace {

using test::AgentProcess;
using test::await;
using test::ScratchDir;

Json command(const std::string& program, const std::vector<std::string>& args, double timeout = 30) {
  return Json{{"test_id", "probe"},
              {"node_id", "gpu-node-07"},
              {"command", program},
              {"args", args},
              {"timeout_seconds", timeout}};
}

// A process that exited but was not reaped counts as gone.
bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidField, name, state;
  if (!(stat >> pidField >> name >> state)) return true;
  return state == "Z" || state == "X";
}

TEST(AgentCommand, RunsProgramsWithLiteralArgumentsAndReportsExitAndOutput) {
  AgentProcess agent;
  struct Case {
    Json payload;
    int exitCode;
    std::string output;  // "raw_output" holds stdout followed by stderr
  };
  const std::vector<Case> cases{
      {command("bash", {"-c", "echo out; echo err >&2; exit 3"}), 3, "out\nerr\n"},
      {command("printf", {"%s|", "a b", "$(touch /tmp/x)", "*", "'q'"}), 0, "a b|$(touch /tmp/x)|*|'q'|"},
      {command("/bin/sh", {"-c", "kill -TERM $$"}), 128 + SIGTERM, ""},
      {command("no-such-program-anywhere", {}), 127, "no-such-program-anywhere"},
  };
  for (const Case& c : cases) {
    const Json data = agent.data("host-check", c.payload);
    EXPECT_EQ(data["exit_code"], c.exitCode) << data.dump();
    EXPECT_NE(data["raw_output"].get<std::string>().find(c.output), std::string::npos) << data.dump();
    EXPECT_EQ(data["timed_out"], false);
    EXPECT_EQ(data["status"], c.exitCode == 0 ? "PASSED" : "FAILED");
  }
  // A text reply part is there and empty: callers append "raw_output" to it.
  const Json reply = agent.rpc("host-check", command("echo", {"hi"}));
  EXPECT_EQ(reply["result"]["parts"][0]["text"], "");
  EXPECT_EQ(reply["result"]["parts"][1]["data"]["raw_output"], "hi\n");
}

TEST(AgentCommand, TheEngineReadsProbesAndExitCodesFromTheRealAgent) {
  AgentProcess agent;
  A2aClient client;
  agent.authorize(client);
  const QString disk = await(
      hostCheck(client, agent.url(), QStringLiteral("gpu-node-07"), QStringLiteral("nfs_setup.inspect.disk_space"),
                {QStringLiteral("-BG"), QStringLiteral("--output=avail,target,fstype"), QStringLiteral("/")},
                QStringLiteral("df")));
  EXPECT_GT(parseFreeSpaceGb(disk), 0) << disk.toStdString();
  const QString ip =
      await(hostCheck(client, agent.url(), QStringLiteral("gpu-node-07"), QStringLiteral("nfs_setup.inspect.node_ip"),
                      {QStringLiteral("-I")}, QStringLiteral("hostname")));
  EXPECT_FALSE(ip.trimmed().isEmpty());

  const auto ok = [&](const QString& script) {
    return await(hostCheckOk(client, agent.url(), QStringLiteral("gpu-node-07"), QStringLiteral("probe"),
                             {QStringLiteral("-c"), script}, 10));
  };
  EXPECT_TRUE(ok(QStringLiteral("true")));
  EXPECT_FALSE(ok(QStringLiteral("exit 1")));
}

TEST(AgentCommand, TheTimeOutKillsTheWholeProcessGroup) {
  AgentProcess agent;
  ScratchDir dir;
  const std::string pids = dir.path() + "/pids";
  // bash traps TERM, so only the KILL after the grace period ends it; its background
  // child must go too.
  const auto start = std::chrono::steady_clock::now();
  const Json data =
      agent.data("host-check",
                 command("bash", {"-c", "trap '' TERM; sleep 60 & echo $$ $! > " + pids + "; echo started; wait"}, 1));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  EXPECT_EQ(data["timed_out"], true) << data.dump();
  EXPECT_EQ(data["exit_code"], 124);
  EXPECT_EQ(data["status"], "FAILED");
  EXPECT_NE(data["raw_output"].get<std::string>().find("started"), std::string::npos) << data.dump();
  EXPECT_NE(data["error_message"].get<std::string>().find("timed out"), std::string::npos);
  EXPECT_GE(seconds, 1.0);
  EXPECT_LT(seconds, 6.0);

  std::ifstream in(pids);
  pid_t shell = 0, sleeper = 0;
  ASSERT_TRUE(in >> shell >> sleeper) << "the command never ran";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while ((!processGone(shell) || !processGone(sleeper)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(processGone(shell)) << "bash " << shell << " survived the time-out";
  EXPECT_TRUE(processGone(sleeper)) << "sleep " << sleeper << " survived the time-out";
}

}  // namespace
}  // namespace orvane
