#include "ui/dashboard/dashboard_frame.h"

#include "workflow/prototype_page_state.h"
#include "workflow/actions/workflow_actions.h"

namespace orvane {

DashboardFrame DashboardFrame::of(const PrototypePageState& state, QDateTime now) {
  DashboardFrame frame{state.page(), {}, {}, std::move(now)};
  for (FlowAction action : kFlowActions) {
    frame.states[size_t(action)] = state.actionState(action);
    frame.enabled[size_t(action)] = state.isActionEnabled(action);
  }
  return frame;
}

DashboardFrame DashboardFrame::of(PageData page, const WorkflowActions& actions, QDateTime now) {
  DashboardFrame frame{std::move(page), {}, {}, std::move(now)};
  for (FlowAction action : kFlowActions) {
    frame.states[size_t(action)] = actions.state(action);
    frame.enabled[size_t(action)] = actions.isEnabled(action, frame.page.reportReady);
  }
  return frame;
}

}  // namespace orvane
