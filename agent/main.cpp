// helvo-agent: the validation agent that runs on every cluster node.
#include "agent_card.h"
#include "agent_config.h"
#include "container_workload.h"
#include "gpu_skills.h"
#include "host_check_skill.h"
#include "http_server.h"
#include "json_rpc.h"
#include "log.h"
#include "process_runner.h"
#include "routes.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

using namespace orvane::agent;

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
                 "EXTERNAL_A2A_PORT, HELVO_VENDOR, HELVO_MOCK_RUN, HELVO_STRICT_HEALTH_CHECKS and\n"
                 "HELVO_REAL_LLM_WORKLOADS (see agent/README.md).\n");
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

  const JsonRpcDispatcher rpc(
      {inventorySkill(config), gpuMetricsSkill(config), hostCheckSkill(config), containerWorkloadSkill(config)});
  const Routes routes(config.nodeId, agentCard(config, rpc.skills()), rpc);
  HttpServer server([&routes](const HttpRequest& request) { return routes(request); });
  try {
    server.listen(config.bindAddress, config.port);
  } catch (const std::exception& e) {
    logLine(e.what());
    return 1;
  }
  logLine(
      std::string("version ") + kAgentVersion + ", node " + config.nodeId + ", listening on " + config.bindAddress +
      ":" + std::to_string(server.port()) + ", vendor " + config.vendor + ", image " + config.image() +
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

  // Requests still running belong to detached threads: end their commands and leave at once.
  killAllRunningProcesses();
  std::fflush(nullptr);
  std::_Exit(0);
}
