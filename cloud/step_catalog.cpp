#include "step_catalog.h"

namespace orvane::cloud {

namespace {

std::vector<std::string> healthChecks() {
  std::vector<std::string> ids;
  for (int i = 1; i <= 26; ++i) ids.push_back("health.1." + std::to_string(i));
  return ids;
}

std::vector<StepDefinition> buildPlan() {
  return {
      {"R1", "Cluster Health Check", healthChecks()},
      {"R2",
       "Full Cluster Inference",
       {"inference.llama2_70b.single_node", "inference.llama31_8b.single_node", "inference.llama2_70b.multi_node",
        "inference.mixtral_8x7b.single_node", "inference.mixtral_8x7b.multi_node"}},
      {"R3",
       "Full Cluster Training",
       {"training.llama31_8b.single_node", "training.llama31_8b.multi_node", "training.llama2_70b_lora.single_node",
        "training.llama2_70b_lora.multi_node"}},
      {"R4",
       "Single IP Stress",
       {"stress.gemm", "stress.power", "stress.memory", "stress.hbm_bandwidth", "stress.nvlink_p2p_soak",
        "stress.nccl_intra", "stress.ecc_delta"}},
      {"R5", "Network Stress (Burn-in)", {}},
  };
}

}  // namespace

const std::vector<StepDefinition>& planSteps() {
  static const std::vector<StepDefinition> plan = buildPlan();
  return plan;
}

std::optional<StepDefinition> stepDefinition(const std::string& stepId) {
  if (stepId == "health.1") return StepDefinition{"health.1", "Cluster Health Check", healthChecks()};
  for (const StepDefinition& step : planSteps())
    if (step.id == stepId) return step;
  return std::nullopt;
}

}  // namespace orvane::cloud
