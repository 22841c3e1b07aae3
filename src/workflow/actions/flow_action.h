#pragma once

#include <QString>

#include <array>

namespace orvane {

// The six steps of the workflow; the order is the unlock order.
enum class FlowAction { uploadIpList, deployAgents, startAgents, runValidation, generateReport, contactSupport };

inline constexpr std::array<FlowAction, 6> kFlowActions = {
    FlowAction::uploadIpList,  FlowAction::deployAgents,   FlowAction::startAgents,
    FlowAction::runValidation, FlowAction::generateReport, FlowAction::contactSupport};

enum class ActionState { locked, available, inProgress, completed, failed };

struct FlowMeta {
  QString title;
  QString description;
};

const FlowMeta& flowMeta(FlowAction action);

// For diagnostics and test output.
const char* actionName(FlowAction action);
const char* stateName(ActionState state);

}  // namespace orvane
