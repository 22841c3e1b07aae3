#include "workflow/actions/flow_action.h"

namespace orvane {

const FlowMeta& flowMeta(FlowAction action) {
  static const std::array<FlowMeta, 6> table = {{
      {QStringLiteral("Upload IP List File"), QStringLiteral("Validate IP count and lock cluster identity.")},
      {QStringLiteral("Deploy Agents"), QStringLiteral("Distribute native agent and test containers.")},
      {QStringLiteral("Start Agents"), QStringLiteral("Start host agents and verify health endpoint.")},
      {QStringLiteral("Run Validation"), QStringLiteral("Run reverse/waterfall validation process.")},
      {QStringLiteral("Generate Report"), QStringLiteral("Request summary PDF from cloud AI.")},
      {QStringLiteral("Contact Helvo Tech Support"), QStringLiteral("Open escalation flow and send incident context.")},
  }};
  return table[size_t(action)];
}

const char* actionName(FlowAction action) {
  static constexpr std::array<const char*, 6> names = {"uploadIpList",  "deployAgents",   "startAgents",
                                                       "runValidation", "generateReport", "contactSupport"};
  return names[size_t(action)];
}

const char* stateName(ActionState state) {
  static constexpr std::array<const char*, 5> names = {"locked", "available", "inProgress", "completed", "failed"};
  return names[size_t(state)];
}

}  // namespace orvane
