#pragma once

#include "agent_config.h"
#include "skill.h"

#include <vector>

namespace orvane::agent {

extern const char* const kAgentVersion;

// The self-description served at /.well-known/agent.json.
Json agentCard(const AgentConfig& config, const std::vector<Skill>& skills);

}  // namespace orvane::agent
