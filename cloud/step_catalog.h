#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::cloud {

struct StepDefinition {
  std::string id;
  std::string name;
  std::vector<std::string> checks;
};

// The checks the service configures for a step: "health.1" (the health suite) and the plan
// steps "R1".."R5". Nothing for other ids.
std::optional<StepDefinition> stepDefinition(const std::string& stepId);

// The plan steps in run order; a cluster is certified only when all of them passed.
const std::vector<StepDefinition>& planSteps();

}  // namespace orvane::cloud
