// "Re-run failed nodes": a campaign of its own on the suspects of the failed round.
#include "cluster/api_provider.h"
#include "history/history_recorder.h"
#include "workflow/prototype_page_state.h"
#include "workflow/run/recorded_run.h"

#include <QUuid>

namespace orvane {

QCoro::Task<> PrototypePageState::rerunFailedNodes() {
  if (!m_page.rerunFailedNodesOffered || actionState(FlowAction::runValidation) == ActionState::inProgress) co_return;
  QPointer<PrototypePageState> self(this);
  const QString previous = m_history ? m_history->campaignId() : m_page.sessionLabel;
  const std::variant<RerunNodes, QString> chosen =
      m_history ? rerunSelectionOf(*m_history)
                : std::variant<RerunNodes, QString>(QStringLiteral("the round was not recorded in the run history"));
  if (const auto* refusal = std::get_if<QString>(&chosen)) {
    appendEvent(QStringLiteral("Re-run of failed nodes not possible: ") + *refusal + u'.');
    showToast(QStringLiteral("No re-run: ") + *refusal, true);
    co_return;
  }
  const RerunNodes nodes = std::get<RerunNodes>(chosen);
  beginNewCampaign();
  if (slurmMode()) {
    // Slurm allocates no node it drained: the suspects are reached over SSH, as the CLI does.
    setConnectionMode(ConnectionMode::ssh);
    appendEvent(QStringLiteral("The re-run reaches its nodes over SSH (connection mode set to SSH)."));
  }
  appendEvent(QStringLiteral("Re-running the failed nodes of run %1: %2, with %3 as partner.")
                  .arg(previous, nodes.suspects.join(QStringLiteral(", ")), nodes.partner));
  takeIpList(IpUploadDraft{QStringLiteral("Re-run of %1").arg(previous.left(8)), int(nodes.addresses.size()),
                           nodes.addresses});
  co_await performAction(FlowAction::uploadIpList);
  if (!self || actionState(FlowAction::uploadIpList) != ActionState::completed) co_return;
  co_await redeployAgents();
  if (!self || actionState(FlowAction::startAgents) != ActionState::completed) co_return;
  co_await handleActionTap(FlowAction::runValidation);
}

void PrototypePageState::beginNewCampaign() {
  const QString sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  m_provider->api().setSessionId(sessionId);
  stopHeartbeat();  // the submission of the new list creates the session and starts it again
  m_cloudSessionCreated = false;
  m_history.reset();
  ++m_suggestionRound;  // the failed round's suggestion loop gives way
  update([&] {
    m_page.sessionLabel = sessionId;
    m_page.sessionStatus = QStringLiteral("IDLE");
    m_page.round = 1;
    m_page.rerunFailedNodesOffered = false;
    m_page.issues.clear();
    m_page.expandedIssueIds.clear();
    m_page.suggestionsLoading = false;
    m_page.showSupportPrompt = false;
    m_page.incompleteRun.reset();
    m_page.reportReady = false;
    m_page.reportMarkdown.reset();
    m_actions.setState(FlowAction::runValidation, ActionState::locked);
    m_actions.setState(FlowAction::generateReport, ActionState::locked);
  });
}

}  // namespace orvane
