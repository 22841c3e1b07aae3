#pragma once

#include "workflow/actions/flow_action.h"
#include "workflow/page_data.h"

#include <QDateTime>

#include <array>
#include <functional>

namespace orvane {

class PrototypePageState;
class WorkflowActions;

// Maps an agent's node id ("gpu-node-03") back to the uploaded host; other text passes.
using NodeResolver = std::function<QString(const QString&)>;

// Everything one drawing of the dashboard reads: the page's data, the workflow, and the
// wall time the running entries are measured against.
struct DashboardFrame {
  PageData page;
  std::array<ActionState, kFlowActions.size()> states{};
  std::array<bool, kFlowActions.size()> enabled{};
  QDateTime now;

  ActionState state(FlowAction action) const { return states[size_t(action)]; }
  bool isEnabled(FlowAction action) const { return enabled[size_t(action)]; }
  // A validation run is on.
  bool running() const { return state(FlowAction::runValidation) == ActionState::inProgress; }

  static DashboardFrame of(const PrototypePageState& state, QDateTime now);
  static DashboardFrame of(PageData page, const WorkflowActions& actions, QDateTime now);
};

}  // namespace orvane
