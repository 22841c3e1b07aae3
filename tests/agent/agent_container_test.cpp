// container-workload against a docker shim that follows the image contract of
// agent/README.md: the docker command lines the agent runs and how it reads the result.
#include "agent_process.h"
#include "engine/check_record.h"
#include "engine/run_metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane {
namespace {

using test::AgentProcess;
using test::ScratchDir;

// Records every call (one argument per line, "--" after each) and behaves by ./mode. Like
// docker, `rm -f NAME` ends the `run` of that container. A token file path in its environment
// is recorded in ./token-env.
const char* kDockerShim = R"SH(#!/bin/bash
dir=$(dirname "$0")
[ -n "$HELVO_AGENT_TOKEN_FILE" ] && echo "$HELVO_AGENT_TOKEN_FILE" >> "$dir/token-env"
{ [ -n "$SUDO_SHIM" ] && echo "(via sudo)"; printf '%s\n' "$@"; echo --; } >> "$dir/calls"
mode=$(cat "$dir/mode")
if [ "$mode" = needs-sudo ] && [ -z "$SUDO_SHIM" ]; then
  echo "permission denied while trying to connect to the Docker daemon socket at unix:///var/run/docker.sock" >&2
  exit 1
fi
case "$1" in
  image)
    if [ "$mode" = no-image ]; then echo "Error: No such image: ${@: -1}" >&2; exit 1; fi
    echo "sha256:0123abcd"; exit 0 ;;
  rm)
    [ -f "$dir/run-${@: -1}.pid" ] && kill "$(cat "$dir/run-${@: -1}.pid")" 2>/dev/null
    exit 0 ;;
  run)
    name=$(printf '%s\n' "$@" | sed -n '/^--name$/{n;p;q}')
    case "$mode" in
      silent) echo "boom" >&2; exit 3 ;;
      hang) echo $$ > "$dir/run-$name.pid"; exec sleep 30 ;;
    esac
    echo "loading weights from /mnt/shared/models"
    echo '{"status": "FAILED", "metrics": {"tflops_avg": 1}}'
    echo '{"status": "passed", "metrics": {"tflops_avg": 312.5, "label": "fast", "ok": true, "detail": "8 GPUs"}, "error_message": ""}'
    exit 0 ;;
esac
echo "unexpected docker call: $*" >&2; exit 2
)SH";

const char* kSudoShim = R"SH(#!/bin/sh
[ "$1" = -n ] || { echo "sudo: a password is required" >&2; exit 1; }
shift
SUDO_SHIM=1 exec "$@"
)SH";

class ContainerWorkload : public ::testing::Test {
 protected:
  ContainerWorkload() {
    shims.script("docker", kDockerShim);
    shims.script("sudo", kSudoShim);
    shims.write("calls", "");
  }
  AgentProcess start(const std::string& vendor) {
    AgentProcess::Options options;
    options.path = shims.path() + ":/usr/bin:/bin";
    options.env["HELVO_VENDOR"] = vendor;
    options.env["HELVO_REAL_LLM_WORKLOADS"] = "1";
    return AgentProcess(options);
  }
  // The arguments of every recorded call.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out(1);
    std::istringstream in(shims.read("calls"));
    for (std::string line; std::getline(in, line);) {
      if (line == "--")
        out.emplace_back();
      else
        out.back().push_back(line);
    }
    out.pop_back();
    return out;
  }
  // The container name of the first recorded `docker run`; "" when none came within `seconds`.
  std::string waitForRun(int seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& call : calls()) {
        const auto name = std::find(call.begin(), call.end(), "--name");
        if (!call.empty() && call[0] == "run" && name != call.end() && name + 1 != call.end()) return *(name + 1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }
  // Whether `docker rm -f name` was recorded within `seconds`.
  bool waitForRemoval(const std::string& name, int seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& call : calls())
        if (call == std::vector<std::string>{"rm", "-f", name}) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  static bool has(const std::vector<std::string>& args, const std::vector<std::string>& sequence) {
    return std::search(args.begin(), args.end(), sequence.begin(), sequence.end()) != args.end();
  }
  ScratchDir shims;
};

const Json kMultiNode{{"test_id", "stress.gemm"}, {"node_id", "gpu-node-02"}, {"MASTER_ADDR", "10.0.0.1"},
                      {"MASTER_PORT", 23456},     {"WORLD_SIZE", 2},          {"RANK", 1}};

TEST_F(ContainerWorkload, RunsTheVendorImageAndReadsItsResultLine) {
  shims.write("mode", "pass");
  AgentProcess agent = start("nvidia");
  const Json reply = agent.rpc("container-workload", kMultiNode);
  const Json& data = reply["result"]["parts"][1]["data"];
  ASSERT_EQ(data["status"], "PASSED") << reply.dump();
  // The last result line counts; non-numeric metrics are dropped.
  EXPECT_EQ(data["metrics"], (Json{{"tflops_avg", 312.5}, {"detail", "8 GPUs"}}));
  EXPECT_FALSE(data.contains("error_message"));
  EXPECT_EQ(data["exit_code"], 0);
  EXPECT_EQ(data["image"], "helvo/orvane:nvidia");
  EXPECT_NE(data["raw_output"].get<std::string>().find("loading weights"), std::string::npos);
  EXPECT_NE(data["raw_output"].get<std::string>().find("dropped metric \"label\""), std::string::npos);
  EXPECT_EQ(reply["result"]["parts"][0]["text"], data["raw_output"]);

  const Json record = makeCheckRecord(QStringLiteral("stress.gemm"), QStringLiteral("gpu-node-02"), data);
  EXPECT_TRUE(checkPassed(recordData(record)));
  EXPECT_EQ(aggregateMetrics({record})["fp16_tflops"], 312.5);

  const auto all = calls();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (std::vector<std::string>{"image", "inspect", "--format", "{{.Id}}", "helvo/orvane:nvidia"}));
  const std::vector<std::string>& run = all[1];
  EXPECT_EQ(std::vector<std::string>(run.begin(), run.begin() + 4),
            (std::vector<std::string>{"run", "--rm", "--pull", "never"}));
  for (const std::vector<std::string>& expected :
       std::vector<std::vector<std::string>>{{"--gpus", "all"},
                                             {"--network", "host"},
                                             {"--ipc", "host"},
                                             {"-e", "HELVO_TEST_ID=stress.gemm"},
                                             {"-e", "HELVO_NODE_ID=gpu-node-02"},
                                             {"-e", "HELVO_VENDOR=nvidia"},
                                             {"-e", "HELVO_REAL_LLM_WORKLOADS=1"},
                                             {"-e", "HELVO_MOCK_RUN=0"},
                                             {"-e", "MASTER_ADDR=10.0.0.1"},
                                             {"-e", "MASTER_PORT=23456"},
                                             {"-e", "WORLD_SIZE=2"},
                                             {"-e", "RANK=1"},
                                             {"helvo/orvane:nvidia", "stress.gemm"}})
    EXPECT_TRUE(has(run, expected)) << expected[0] << " " << expected[1];
  EXPECT_EQ(run.back(), "stress.gemm");
  const auto payload =
      std::find_if(run.begin(), run.end(), [](const std::string& a) { return a.rfind("HELVO_PAYLOAD=", 0) == 0; });
  ASSERT_NE(payload, run.end());
  EXPECT_EQ(Json::parse(payload->substr(14)), kMultiNode);
  EXPECT_EQ(has(run, {"-v", "/mnt/shared:/mnt/shared"}), std::filesystem::is_directory("/mnt/shared"));

  // The container learns nothing of the token: not the value, not the file, not its directory.
  const std::string tokenDir = std::filesystem::path(agent.tokenPath()).parent_path();
  for (const std::string& arg : run) {
    EXPECT_EQ(arg.find(agent.token()), std::string::npos) << arg;
    EXPECT_EQ(arg.find(tokenDir), std::string::npos) << arg;
  }
  EXPECT_EQ(shims.read("token-env"), "") << "docker was started with HELVO_AGENT_TOKEN_FILE in its environment";
}

TEST_F(ContainerWorkload, AHugeTimeOutIsCappedAtAWeek) {
  shims.write("mode", "pass");
  AgentProcess agent = start("nvidia");
  const Json data = agent.data("container-workload", Json{{"test_id", "stress.power"}, {"timeout_seconds", 1e300}});
  EXPECT_EQ(data["status"], "PASSED") << data.dump();
  const auto all = calls();
  ASSERT_FALSE(all.empty());
  EXPECT_NE(std::find(all.back().begin(), all.back().end(), "HELVO_TIMEOUT_SECONDS=604800"), all.back().end());
}

TEST_F(ContainerWorkload, FailuresOfDockerOrTheImageAreErrorsWithTheReason) {
  AgentProcess agent = start("nvidia");
  struct Case {
    std::string mode;
    Json payload;
    std::string error;
  };
  const std::vector<Case> cases{
      {"no-image", Json{{"test_id", "stress.power"}}, "the image helvo/orvane:nvidia is not loaded on this node"},
      {"silent", Json{{"test_id", "stress.power"}}, "exited with code 3 without a result line"},
      {"hang", Json{{"test_id", "stress.power"}, {"timeout_seconds", 1}}, "did not finish within 1 s"},
  };
  for (const Case& c : cases) {
    shims.write("mode", c.mode);
    shims.write("calls", "");
    const Json data = agent.data("container-workload", c.payload);
    SCOPED_TRACE(data.dump());
    EXPECT_EQ(data["status"], "ERROR");
    EXPECT_NE(data["error_message"].get<std::string>().find(c.error), std::string::npos);
    EXPECT_FALSE(checkPassed(data));
  }
  // The timed-out container was removed by name.
  const auto all = calls();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(std::vector<std::string>(all.back().begin(), all.back().begin() + 2),
            (std::vector<std::string>{"rm", "-f"}));
  EXPECT_EQ(all.back()[2].rfind("helvo-stress-power-", 0), 0u) << all.back()[2];

  AgentProcess withoutDocker;
  const Json missing = withoutDocker.data("container-workload", Json{{"test_id", "stress.power"}});
  EXPECT_EQ(missing["status"], "ERROR");
  EXPECT_NE(missing["error_message"].get<std::string>().find("docker is not installed"), std::string::npos)
      << missing.dump();
}

TEST_F(ContainerWorkload, AmdNodesUseTheirImageDevicesAndSudoWhenNeeded) {
  shims.write("mode", "needs-sudo");
  AgentProcess agent = start("amd");
  const Json data = agent.data("container-workload", Json{{"test_id", "stress.hbm_bandwidth"}});
  EXPECT_EQ(data["status"], "PASSED") << data.dump();
  const auto all = calls();
  ASSERT_EQ(all.size(), 3u) << shims.read("calls");  // inspect, inspect through sudo, run through sudo
  EXPECT_EQ(all[1].front(), "(via sudo)");
  const std::vector<std::string>& run = all[2];
  EXPECT_EQ(run.front(), "(via sudo)");
  EXPECT_TRUE(has(run, {"--device", "/dev/kfd"}) && has(run, {"--device", "/dev/dri"}));
  EXPECT_FALSE(has(run, {"--gpus", "all"}));
  EXPECT_TRUE(has(run, {"helvo/orvane:amd", "stress.hbm_bandwidth"}));
}

// A socket that sends one container-workload request and is then left alone.
int startWorkload(const AgentProcess& agent) {
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"message/send","params":{"message":{"parts":[)"
                           R"({"kind":"data","data":{"skill":"container-workload","test_id":"stress.power",)"
                           R"("timeout_seconds":600}}]}}})";
  const std::string request = "POST / HTTP/1.1\r\nHost: agent\r\nContent-Type: application/json\r\nAuthorization: "
                              "Bearer " + agent.token() + "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(agent.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  return fd;
}

TEST_F(ContainerWorkload, ContainersOfAbandonedWorkloadsAndOfAStoppingAgentAreRemoved) {
  shims.write("mode", "hang");
  for (const bool stopAgent : {false, true}) {
    SCOPED_TRACE(stopAgent ? "the agent gets SIGTERM" : "the client goes away");
    shims.write("calls", "");
    AgentProcess agent = start("nvidia");
    const int client = startWorkload(agent);
    const std::string name = waitForRun(10);
    ASSERT_NE(name, "") << "docker run never came:\n" << shims.read("calls") << agent.logText();
    const auto start = std::chrono::steady_clock::now();
    if (stopAgent) {
      EXPECT_EQ(agent.stop(15), std::optional<int>(0)) << agent.logText();
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    } else {
      ::close(client);
    }
    EXPECT_TRUE(waitForRemoval(name, 10)) << "no docker rm -f " << name << ":\n" << shims.read("calls");
    if (stopAgent) ::close(client);
  }
}

}  // namespace
}  // namespace orvane
