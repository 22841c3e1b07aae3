// The command form of host-check: real processes, their output and exit code, the
// time-out, and the refusal for callers that are not on loopback.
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

// A namespace with a veth pair stands in for a remote caller; it is removed afterwards.
class RemotePeer {
 public:
  RemotePeer() {
    const int tag = int(::getpid() % 250);
    m_ns = "orv-agent-" + std::to_string(::getpid());
    m_hostSide = "orvh" + std::to_string(::getpid() % 100000);
    const std::string nsSide = "orvn" + std::to_string(::getpid() % 100000);
    m_hostAddress = "10.231." + std::to_string(tag) + ".1";
    const std::string peerAddress = "10.231." + std::to_string(tag) + ".2";
    const std::string setup = "ip netns add " + m_ns + " && ip link add " + m_hostSide + " type veth peer name " +
                              nsSide + " && ip link set " + nsSide + " netns " + m_ns + " && ip addr add " +
                              m_hostAddress + "/30 dev " + m_hostSide + " && ip link set " + m_hostSide +
                              " up && ip -n " + m_ns + " addr add " + peerAddress + "/30 dev " + nsSide + " && ip -n " +
                              m_ns + " link set " + nsSide + " up && ip -n " + m_ns + " link set lo up";
    m_ready = std::system((setup + " 2>/dev/null").c_str()) == 0;
  }
  ~RemotePeer() {
    std::system(("ip link del " + m_hostSide + " 2>/dev/null; ip netns del " + m_ns + " 2>/dev/null").c_str());
  }
  bool ready() const { return m_ready; }
  const std::string& hostAddress() const { return m_hostAddress; }

  // POSTs `body` to the host side from inside the namespace; the reply body.
  std::string post(int port, const std::string& body, const ScratchDir& dir) const {
    dir.write("body.json", body);
    const std::string cmd = "ip netns exec " + m_ns + " curl -s --max-time 20 -H 'Content-Type: application/json' " +
                            "--data-binary @" + dir.path() + "/body.json http://" + m_hostAddress + ":" +
                            std::to_string(port) + "/ > " + dir.path() + "/reply.json";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return dir.read("reply.json");
  }

 private:
  std::string m_ns, m_hostSide, m_hostAddress;
  bool m_ready = false;
};

TEST(AgentCommand, CallersOutsideLoopbackAreRefusedTheCommandForm) {
  if (std::system("command -v curl >/dev/null && command -v ip >/dev/null") != 0)
    GTEST_SKIP() << "SKIPPED LOUDLY: curl or ip (iproute2) missing; the non-loopback refusal was not tested";
  RemotePeer peer;
  if (!peer.ready())
    GTEST_SKIP() << "SKIPPED LOUDLY: cannot create a network namespace (needs root); the non-loopback refusal was "
                    "not tested";
  AgentProcess::Options options;
  options.bindAddress = "0.0.0.0";
  AgentProcess agent(options);
  ScratchDir dir;
  const std::string marker = dir.path() + "/ran";

  const std::string refusedBody =
      toBytes(buildMessageSendBody(QStringLiteral("host-check"), command("touch", {marker}))).toStdString();
  const Json refused = Json::parse(peer.post(agent.port(), refusedBody, dir));
  EXPECT_FALSE(std::ifstream(marker).good()) << "the refused command ran";
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(refused["error"]["code"], -32003) << refused.dump();
  EXPECT_NE(refused["error"]["message"].get<std::string>().find("loopback"), std::string::npos);

  // The same peer may still run the catalogued checks, and loopback may run the command.
  const std::string checkBody =
      toBytes(buildMessageSendBody(QStringLiteral("host-check"), Json{{"test_id", "health.1.1"}})).toStdString();
  const Json check = Json::parse(peer.post(agent.port(), checkBody, dir));
  EXPECT_EQ(check["result"]["parts"][1]["data"]["status"], "PASSED") << check.dump();
  EXPECT_EQ(agent.data("host-check", command("touch", {marker}))["exit_code"], 0);
  EXPECT_TRUE(std::ifstream(marker).good());
}

}  // namespace
}  // namespace orvane
