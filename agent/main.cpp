// helvo-agent: the validation agent that runs on every cluster node.
#include "agent_card.h"
#include "auth_token.h"
#include "agent_config.h"
#include "container_workload.h"
#include "gpu_skills.h"
#include "host_check_skill.h"
#include "http_server.h"
#include "json_rpc.h"
#include "log.h"
#include "process_runner.h"
#include "routes.h"

#include <chrono>
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace orvane::agent;

namespace {

// Idle or hostile connections must not exhaust the descriptors, whatever the start script's limit.
// Returns the connection cap that leaves descriptors for requests, their commands and files.
size_t raiseOpenFilesLimit(size_t maxConnections) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return maxConnections;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
      logLine("open-file limit raised from " + std::to_string(before) + " to " + std::to_string(limit.rlim_cur));
    else
      limit.rlim_cur = before;
  }
  const rlim_t room = limit.rlim_cur > 64 ? (limit.rlim_cur - 64) / 2 : 0;
  const size_t cap = std::max<size_t>(8, std::min<rlim_t>(maxConnections, room));
  if (cap < maxConnections)
    logLine("at most " + std::to_string(cap) + " connections (open-file limit " + std::to_string(limit.rlim_cur) + ")");
  return cap;
}

// A token below the directory the workload containers mount would be theirs to read.
bool insideSharedDirectory(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return false;
  return std::string(resolved).rfind("/mnt/shared/", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string arg = argv[1];
    if (arg == "--version") {
      std::printf("helvo-agent %s\n", kAgentVersion);
      return 0;
    }
    std::fprintf(arg == "--help" ? stdout : stderr,
                 "usage: helvo-agent [--version]\n"
                 "Serves the node agent on A2A_HOST:A2A_PORT (default 0.0.0.0:9200); configured by NODE_ID,\n"
                 "EXTERNAL_A2A_PORT, HELVO_AGENT_TOKEN_FILE, HELVO_VENDOR, HELVO_MOCK_RUN,\n"
                 "HELVO_STRICT_HEALTH_CHECKS and HELVO_REAL_LLM_WORKLOADS (see agent/README.md). Without\n"
                 "HELVO_AGENT_TOKEN_FILE it listens on 127.0.0.1 only and runs no commands.\n");
    return arg == "--help" ? 0 : 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT are taken by one thread with sigwait, so the handler can stop the
  // server without async-signal-safety concerns; every later thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  AgentConfig config;
  try {
    config = AgentConfig::fromEnvironment();
  } catch (const std::exception& e) {
    logLine(std::string("bad environment: ") + e.what());
    return 2;
  }

  // No command or container the agent starts inherits where the token lives.
  ::unsetenv("HELVO_AGENT_TOKEN_FILE");
  std::optional<TokenFile> token;
  if (!config.tokenFile.empty()) {
    token.emplace(config.tokenFile);
    if (const auto problem = token->load()) {
      logLine("refusing to start: " + *problem + " (HELVO_AGENT_TOKEN_FILE is set; the agent never runs open)");
      return 1;
    }
    if (insideSharedDirectory(config.tokenFile)) {
      logLine("refusing to start: the token file " + config.tokenFile +
              " lies under /mnt/shared, which every node and workload container can read");
      return 1;
    }
  } else {
    logLine("no HELVO_AGENT_TOKEN_FILE: listening on 127.0.0.1 only (A2A_HOST " + config.requestedBindAddress +
            " ignored); the command form of host-check is refused");
  }
  ServerLimits limits;
  limits.maxConnections = raiseOpenFilesLimit(limits.maxConnections);

  const JsonRpcDispatcher rpc(
      {inventorySkill(config), gpuMetricsSkill(config), hostCheckSkill(config), containerWorkloadSkill(config)});
  const Routes routes(agentCard(config, rpc.skills()), rpc, token ? &*token : nullptr);
  HttpServer server([&routes](const HttpRequest& request) { return routes(request); }, limits,
                    [&routes](HttpRequest& request) { return routes.quick(request); });
  try {
    server.listen(config.bindAddress, config.port);
  } catch (const std::exception& e) {
    logLine(e.what());
    return 1;
  }
  logLine(
      std::string("version ") + kAgentVersion + ", node " + config.nodeId + ", listening on " + config.bindAddress +
      ":" + std::to_string(server.port()) + ", vendor " + config.vendor + ", image " + config.image() +
      (token ? ", bearer token from " + config.tokenFile : ", no token") +
      (config.strictHealthChecks ? ", strict health checks" : "") +
      (config.mockRun ? ", HELVO_MOCK_RUN=1 handed to the workload image (the agent itself never fakes results)" : "") +
      (config.realLlmWorkloads ? ", real LLM workloads" : ""));

  std::thread([&server, stopSignals] {
    int signal = 0;
    ::sigwait(&stopSignals, &signal);
    logLine("stopping on signal " + std::to_string(signal));
    server.stop();
  }).detach();

  server.run(int(std::max(2u, std::min(4u, std::thread::hardware_concurrency()))));

  // Requests still running belong to detached threads: remove their containers, end their
  // commands and leave.
  removeRunningContainers(std::chrono::seconds(10));
  killAllRunningProcesses();
  std::fflush(nullptr);
  std::_Exit(0);
}
