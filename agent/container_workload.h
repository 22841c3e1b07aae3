#pragma once

#include "agent_config.h"
#include "skill.h"

#include <chrono>
#include <string>
#include <vector>

namespace orvane::agent {

// "container-workload": runs one check inside the vendor image with `docker run` and
// answers the result line the image prints.
Skill containerWorkloadSkill(const AgentConfig& config);

// On stop: `docker rm -f` for every container still running, repeated for one that appears
// late, until each workload's docker run has ended or `budget` is spent. No workload starts
// afterwards.
void removeRunningContainers(std::chrono::milliseconds budget);

// The check result from the container's output and exit code (the image contract).
Json parseWorkloadResult(const std::string& stdOut, int exitCode);

}  // namespace orvane::agent
