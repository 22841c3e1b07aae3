#include "agent_config.h"

#include "text_util.h"

#include <cstdlib>
#include <stdexcept>

#include <unistd.h>

namespace orvane::agent {

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? trim(value) : std::string();
}

bool flag(const char* name) {
  const std::string value = toLower(env(name));
  return value == "1" || value == "true" || value == "yes" || value == "on";
}

uint16_t portFrom(const char* name, uint16_t fallback) {
  const std::string text = env(name);
  if (text.empty()) return fallback;
  const auto value = parseInteger(text);
  if (!value || *value < 0 || *value > 65535)
    throw std::invalid_argument(std::string(name) + " is not a port number: " + text);
  return uint16_t(*value);
}

}  // namespace

AgentConfig AgentConfig::fromEnvironment() {
  AgentConfig config;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) config.hostName = host;
  config.nodeId = env("NODE_ID");
  if (config.nodeId.empty()) config.nodeId = config.hostName;
  config.requestedBindAddress = env("A2A_HOST");
  if (config.requestedBindAddress.empty()) config.requestedBindAddress = "0.0.0.0";
  config.tokenFile = env("HELVO_AGENT_TOKEN_FILE");
  // Without a token nobody could be told apart, so only this machine may connect.
  config.bindAddress = config.tokenFile.empty() ? "127.0.0.1" : config.requestedBindAddress;
  config.port = portFrom("A2A_PORT", 9200);
  config.externalPort = portFrom("EXTERNAL_A2A_PORT", config.port);
  config.vendor = toLower(env("HELVO_VENDOR")) == "amd" ? "amd" : "nvidia";
  config.mockRun = flag("HELVO_MOCK_RUN");
  config.strictHealthChecks = flag("HELVO_STRICT_HEALTH_CHECKS");
  config.realLlmWorkloads = flag("HELVO_REAL_LLM_WORKLOADS");
  return config;
}

std::string AgentConfig::image() const {
  return vendor == "amd" ? "helvo/orvane:amd" : "helvo/orvane:nvidia";
}

}  // namespace orvane::agent
