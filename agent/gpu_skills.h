#pragma once

#include "agent_config.h"
#include "skill.h"

namespace orvane::agent {

// "inventory-collection": host facts and one entry per GPU.
Skill inventorySkill(const AgentConfig& config);
// "gpu-metrics": live power, temperature, utilisation and VRAM use per GPU.
Skill gpuMetricsSkill(const AgentConfig& config);

}  // namespace orvane::agent
