#pragma once

#include "agent_config.h"
#include "skill.h"

namespace orvane::agent {

// "host-check": one of the catalogued health checks ("test_id"), or, with "command", the
// command form that runs a program on the node for loopback callers only.
Skill hostCheckSkill(const AgentConfig& config);

}  // namespace orvane::agent
