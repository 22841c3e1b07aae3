#include "workflow/actions/workflow_actions.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using enum FlowAction;
using enum ActionState;

// Moves every action into `state` except those named afterwards.
WorkflowActions allIn(ActionState state) {
  WorkflowActions actions;
  for (FlowAction a : kFlowActions) actions.setState(a, state);
  return actions;
}

TEST(WorkflowActions, OnlyTheUploadIsOpenAtFirst) {
  const WorkflowActions actions;
  for (FlowAction a : kFlowActions)
    EXPECT_EQ(actions.state(a), a == uploadIpList ? available : locked) << actionName(a);
}

struct EnabledCase {
  FlowAction action;
  ActionState state;
  ActionState runState;
  bool reportReady;
  bool expected;
};

class IsActionEnabled : public ::testing::TestWithParam<EnabledCase> {};

TEST_P(IsActionEnabled, FollowsTheRules) {
  const EnabledCase c = GetParam();
  WorkflowActions actions = allIn(locked);
  actions.setState(runValidation, c.runState);
  actions.setState(c.action, c.state);
  EXPECT_EQ(actions.isEnabled(c.action, c.reportReady), c.expected)
      << actionName(c.action) << " " << stateName(c.state) << ", run " << stateName(c.runState)
      << (c.reportReady ? ", report ready" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsActionEnabled,
    ::testing::Values(
        // Support is never restricted.
        EnabledCase{contactSupport, locked, locked, false, true},
        EnabledCase{contactSupport, inProgress, inProgress, false, true},
        // Available and failed actions can be started; locked and running ones cannot.
        EnabledCase{deployAgents, available, locked, false, true},
        EnabledCase{startAgents, failed, locked, false, true},
        EnabledCase{deployAgents, locked, locked, false, false},
        EnabledCase{uploadIpList, inProgress, locked, false, false},
        EnabledCase{generateReport, inProgress, locked, false, false},
        // A report that exists can be opened again, whatever the action's state.
        EnabledCase{generateReport, completed, completed, true, true},
        EnabledCase{generateReport, completed, completed, false, false},
        EnabledCase{generateReport, locked, completed, true, true},
        // A run can be repeated; a running one cannot be started again.
        EnabledCase{runValidation, completed, completed, false, true},
        EnabledCase{runValidation, inProgress, inProgress, false, false},
        // Finished setup steps can be redone while no validation runs.
        EnabledCase{uploadIpList, completed, inProgress, false, false},
        EnabledCase{uploadIpList, completed, available, false, true},
        EnabledCase{deployAgents, completed, inProgress, false, false},
        EnabledCase{startAgents, completed, failed, false, true},
        EnabledCase{startAgents, completed, completed, false, true}));

TEST(WorkflowActions, UnlockNextOpensExactlyTheFollowingSetupStep) {
  const struct {
    FlowAction action;
    std::optional<FlowAction> opened;
  } table[] = {{uploadIpList, deployAgents}, {deployAgents, startAgents},  {startAgents, runValidation},
               {runValidation, std::nullopt}, {generateReport, std::nullopt}, {contactSupport, std::nullopt}};
  for (const auto& row : table) {
    // From "completed": redoing an earlier step reopens the next one.
    WorkflowActions actions = allIn(completed);
    actions.unlockNext(row.action);
    for (FlowAction a : kFlowActions)
      EXPECT_EQ(actions.state(a), a == row.opened ? available : completed)
          << "after unlockNext(" << actionName(row.action) << "): " << actionName(a);
  }
}

TEST(WorkflowActions, AfterAReportANewCycleCanBeginAndTheRunRepeated) {
  WorkflowActions actions = allIn(completed);
  actions.setState(contactSupport, locked);
  actions.unlockPostReportStates();
  EXPECT_EQ(actions.state(uploadIpList), available);
  EXPECT_EQ(actions.state(deployAgents), locked);
  EXPECT_EQ(actions.state(startAgents), locked);
  EXPECT_EQ(actions.state(runValidation), completed);
  EXPECT_EQ(actions.state(generateReport), completed);
  EXPECT_EQ(actions.state(contactSupport), available);
  EXPECT_TRUE(actions.isEnabled(runValidation, true));
}

TEST(FlowMeta, TitlesNameTheActions) {
  EXPECT_EQ(flowMeta(uploadIpList).title, QStringLiteral("Upload IP List File"));
  EXPECT_EQ(flowMeta(deployAgents).title, QStringLiteral("Deploy Agents"));
  EXPECT_EQ(flowMeta(contactSupport).title, QStringLiteral("Contact Helvo Tech Support"));
  EXPECT_EQ(flowMeta(runValidation).description, QStringLiteral("Run reverse/waterfall validation process."));
}

}  // namespace
}  // namespace orvane
