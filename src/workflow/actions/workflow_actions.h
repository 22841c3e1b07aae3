#pragma once

#include "workflow/actions/flow_action.h"

#include <array>

namespace orvane {

// The state of every workflow action and the rules that say which may run when.
class WorkflowActions {
 public:
  // Only the upload is available at first.
  WorkflowActions();

  ActionState state(FlowAction action) const { return m_states[size_t(action)]; }
  void setState(FlowAction action, ActionState state) { m_states[size_t(action)] = state; }

  // `reportReady`: a report exists and can be opened again.
  bool isEnabled(FlowAction action, bool reportReady) const;
  // Opens the action after `action`, whatever its state was.
  void unlockNext(FlowAction action);
  // After a report: a new cycle can begin with a new IP list; validation may be run again.
  void unlockPostReportStates();

 private:
  std::array<ActionState, 6> m_states;
};

}  // namespace orvane
