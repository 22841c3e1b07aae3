#pragma once

#include <cstdint>
#include <string>

namespace orvane::agent {

// Everything the agent takes from its environment (the start script sets these).
struct AgentConfig {
  std::string nodeId;               // NODE_ID; the host name when unset
  std::string bindAddress;          // A2A_HOST, default 0.0.0.0; 127.0.0.1 whatever it says without a token file
  std::string requestedBindAddress; // A2A_HOST as given
  std::string tokenFile;            // HELVO_AGENT_TOKEN_FILE: the campaign's bearer token; none: loopback only
  uint16_t port = 9200;             // A2A_PORT
  uint16_t externalPort = 9200;     // EXTERNAL_A2A_PORT: the port named in the agent card; A2A_PORT when unset
  std::string vendor;               // HELVO_VENDOR: "nvidia" or "amd" (anything else counts as "nvidia")
  bool mockRun = false;             // HELVO_MOCK_RUN: handed to the workload image; the agent never fakes results
  bool strictHealthChecks = false;  // HELVO_STRICT_HEALTH_CHECKS: host-check warnings fail the check
  bool realLlmWorkloads = false;    // HELVO_REAL_LLM_WORKLOADS: handed to the workload image
  std::string hostName;

  // Reads the environment; throws std::invalid_argument for an unusable port.
  static AgentConfig fromEnvironment();
  std::string image() const;  // the vendor's workload image
};

}  // namespace orvane::agent
