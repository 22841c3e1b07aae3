#pragma once

#include "agent_config.h"
#include "skill.h"

#include <string>
#include <vector>

namespace orvane::agent {

// "container-workload": runs one check inside the vendor image with `docker run` and
// answers the result line the image prints.
Skill containerWorkloadSkill(const AgentConfig& config);

// The check result from the container's output and exit code (the image contract).
Json parseWorkloadResult(const std::string& stdOut, int exitCode);

}  // namespace orvane::agent
