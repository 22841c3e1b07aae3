#include "workflow/actions/workflow_actions.h"

namespace orvane {

WorkflowActions::WorkflowActions() {
  m_states.fill(ActionState::locked);
  setState(FlowAction::uploadIpList, ActionState::available);
}

bool WorkflowActions::isEnabled(FlowAction action, bool reportReady) const {
  if (action == FlowAction::contactSupport) return true;
  const ActionState s = state(action);
  if (s == ActionState::available || s == ActionState::failed) return true;
  if (action == FlowAction::generateReport && reportReady) return true;
  if (action == FlowAction::runValidation && s == ActionState::completed) return true;
  const bool setupAction = action == FlowAction::uploadIpList || action == FlowAction::deployAgents ||
                           action == FlowAction::startAgents;
  return s == ActionState::completed && setupAction &&
         state(FlowAction::runValidation) != ActionState::inProgress;
}

void WorkflowActions::unlockNext(FlowAction action) {
  switch (action) {
    case FlowAction::uploadIpList:
      setState(FlowAction::deployAgents, ActionState::available);
      break;
    case FlowAction::deployAgents:
      setState(FlowAction::startAgents, ActionState::available);
      break;
    case FlowAction::startAgents:
      setState(FlowAction::runValidation, ActionState::available);
      break;
    case FlowAction::runValidation:
    case FlowAction::generateReport:
    case FlowAction::contactSupport:
      break;
  }
}

void WorkflowActions::unlockPostReportStates() {
  setState(FlowAction::uploadIpList, ActionState::available);
  setState(FlowAction::deployAgents, ActionState::locked);
  setState(FlowAction::startAgents, ActionState::locked);
  setState(FlowAction::runValidation, ActionState::completed);
  setState(FlowAction::contactSupport, ActionState::available);
}

}  // namespace orvane
