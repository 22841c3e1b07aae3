// The dashboard's handlers of the workflow actions.
#include "cluster/api_provider.h"
#include "common/errors.h"
#include "common/log.h"
#include "history/history_recorder.h"
#include "workflow/wizard/ip_upload_dialog_model.h"
#include "workflow/wizard/node_ip.h"
#include "workflow/actions/platform_services.h"
#include "workflow/prototype_page_state.h"
#include "workflow/report/report_markdown.h"
#include "workflow/run/recorded_run.h"
#include "workflow/actions/support_mail.h"
#include "workflow/wizard/upload_rules.h"
#include "workflow/wizard/wizard_reports.h"

#include <algorithm>

namespace orvane {

namespace {

// The pause before an action that does not report per node goes on.
constexpr Millis kActionDelay{500};

}  // namespace

QCoro::Task<> PrototypePageState::handleActionTap(FlowAction action) {
  if (!isActionEnabled(action)) co_return;
  QPointer<PrototypePageState> self(this);
  if (action == FlowAction::contactSupport) {
    co_await contactSupport(self);
    co_return;
  }
  if (action == FlowAction::generateReport && m_page.reportReady) {
    showReportPreview();
    co_return;
  }
  if (action == FlowAction::runValidation && slurmMode() && !holdsSlurmAllocation()) {
    const QString text = QStringLiteral("No Slurm allocation is held: allocate again from the IP List row, then "
                                        "deploy and start the agents.");
    appendEvent(text);
    showToast(text, true);
    co_return;
  }
  // In Slurm mode the list is the allocation: the row allocates again.
  if (action == FlowAction::uploadIpList && !slurmMode()) {
    const std::optional<IpUploadDraft> draft = co_await promptIpListUpload();
    if (!self || !draft) co_return;
    takeIpList(*draft);
  }
  co_await performAction(action);
}

QCoro::Task<> PrototypePageState::performAction(FlowAction action) {
  QPointer<PrototypePageState> self(this);
  quint64 run = 0;
  update([&] {
    m_actions.setState(action, ActionState::inProgress);
    if (action == FlowAction::runValidation) run = beginRun();
  });
  bool succeeded = true;
  if (action == FlowAction::uploadIpList) succeeded = co_await submitIpList(self);
  if (action == FlowAction::deployAgents) succeeded = co_await deployAgentsFromDashboard(self);
  if (action == FlowAction::startAgents) succeeded = co_await startAgentsFromDashboard(self);
  if (!self || !succeeded) co_return;

  if (action != FlowAction::deployAgents && action != FlowAction::startAgents) {
    co_await m_clock.sleep(kActionDelay);
    if (!self) co_return;
  }
  if (action == FlowAction::runValidation) {
    // Stop (and maybe a new Start) during the pause above retired this run.
    if (isCurrentRun(run)) co_await runValidationFlow(run);
    co_return;
  }
  if (action == FlowAction::generateReport) {
    co_await generateReport(self);
    co_return;
  }
  update([&] {
    m_actions.setState(action, ActionState::completed);
    unlockNext(action);
    // A new list opens deploy; the way there is the Re-deploy button.
    const ActionState deploy = m_actions.state(FlowAction::deployAgents);
    if (action == FlowAction::uploadIpList && (deploy == ActionState::available || deploy == ActionState::failed))
      m_page.agentsNeedRedeploy = true;
    m_eventLog.append(flowMeta(action).title + QStringLiteral(" completed."));
  });
}

QCoro::Task<std::optional<IpUploadDraft>> PrototypePageState::promptIpListUpload() {
  co_return co_await m_platform.runIpUploadDialog(std::make_shared<IpUploadDialogModel>());
}

void PrototypePageState::takeIpList(const IpUploadDraft& draft) {
  update([&] {
    m_page.ipListFileName = draft.fileName;
    m_page.ipListCount = draft.count;
    m_page.ipListHosts = draft.hosts;
    if (m_actions.state(FlowAction::startAgents) == ActionState::completed) m_page.agentsNeedRedeploy = true;
    m_eventLog.append(QStringLiteral("IP list uploaded: ") + draft.fileName +
                      (draft.count ? QStringLiteral(" (%1 IPs)").arg(*draft.count) : QString()) + u'.');
  });
}

void PrototypePageState::failAction(FlowAction action, QString event) {
  update([&] {
    m_actions.setState(action, ActionState::failed);
    m_eventLog.append(std::move(event));
  });
}

QCoro::Task<bool> PrototypePageState::submitIpList(QPointer<PrototypePageState> self) {
  std::optional<QString> failure;
  if (slurmMode()) {
    if (const auto refused = co_await allocateSlurmNodes(self)) {
      if (!self) co_return false;
      failAction(FlowAction::uploadIpList, *refused);
      releaseSlurmAllocationSoon();
      co_return false;
    }
    if (!self) co_return false;
    if (m_actions.state(FlowAction::startAgents) == ActionState::completed) m_page.agentsNeedRedeploy = true;
  }
  if (m_page.ipListHosts.isEmpty()) {
    try {
      const StepConfigResponse config = co_await api().getStepConfig(m_page.sessionLabel, kStepConfigForEmptyList);
      if (!self) co_return false;
      appendEvent(QStringLiteral("Initial step config received: %1 checks.").arg(config.tests.size()));
      co_return true;
    } catch (...) {
      failure = currentErrorText();
    }
    if (self) failAction(FlowAction::uploadIpList, QStringLiteral("Upload error: ") + *failure);
    co_return false;
  }

  try {
    applySshConfig();
    appendEvent(QStringLiteral("Submitting IPs to Helvo Cloud..."));
    co_await m_provider->submitClusterIps(m_page.ipListHosts);
    if (!self) co_return false;
    cloudSessionCreated();
    appendEvent(QStringLiteral("Cluster IPs submitted. Testing SSH connectivity (direct)..."));

    // No countdown here, unlike the wizard: the dashboard only logs the retries.
    Json last;
    for (int attempt = 1; attempt <= kSshAttempts; ++attempt) {
      last = co_await api().testNodes();
      if (!self) co_return false;
      if (resultSucceeded(last) || attempt == kSshAttempts) break;
      const int delay = kSshRetryDelaysSeconds[size_t(attempt - 1)];
      appendEvent(QStringLiteral("SSH check attempt %1/%2 failed, retrying in %3s...")
                      .arg(attempt)
                      .arg(kSshAttempts)
                      .arg(delay));
      co_await m_clock.sleep(Millis(delay * 1000));
      if (!self) co_return false;
    }
    const NodeReport report = reportReachability(last);
    update([&] {
      for (const QString& event : report.events) m_eventLog.append(event);
    });
    if (!resultSucceeded(last)) {
      failAction(FlowAction::uploadIpList,
                 QStringLiteral("SSH connectivity test failed after %1 attempts. Fix unreachable IPs and retry.")
                     .arg(kSshAttempts));
      releaseSlurmAllocationSoon();
      co_return false;
    }
    appendEvent(QStringLiteral("All IPs reachable via SSH."));
    co_return true;
  } catch (...) {
    failure = currentErrorText();
  }
  if (self) {
    failAction(FlowAction::uploadIpList, QStringLiteral("SSH connectivity test error: ") + *failure);
    releaseSlurmAllocationSoon();
  }
  co_return false;
}

QCoro::Task<bool> PrototypePageState::deployAgentsFromDashboard(QPointer<PrototypePageState> self) {
  std::optional<QString> failure;
  try {
    const Json result = co_await (slurmMode() ? startSlurmAgents() : m_provider->deployAgents());
    if (!self) co_return false;
    const NodeReport report = slurmMode() ? reportSlurmStart(result) : reportDeployment(result);
    update([&] {
      for (const QString& event : report.events) m_eventLog.append(event);
    });
    if (!resultSucceeded(result)) {
      failAction(FlowAction::deployAgents, slurmMode() && report.firstFailure
                                               ? QStringLiteral("Starting the agents through srun failed: ") +
                                                     *report.firstFailure
                                               : QStringLiteral("Agent deployment verification failed."));
      releaseSlurmAllocationSoon();
      co_return false;
    }
    appendEvent(QStringLiteral("Agents deployed. Containers and models will sync when validation starts."));
    co_return true;
  } catch (...) {
    failure = currentErrorText();
  }
  if (self) {
    failAction(FlowAction::deployAgents, QStringLiteral("Deploy agents failed: ") + *failure);
    releaseSlurmAllocationSoon();
  }
  co_return false;
}

QCoro::Task<bool> PrototypePageState::startAgentsFromDashboard(QPointer<PrototypePageState> self) {
  std::optional<QString> failure;
  if (const auto missing = slurmAgentsMissing()) {
    failAction(FlowAction::startAgents, QStringLiteral("Start agents failed: ") + *missing);
    co_return false;
  }
  try {
    // srun started them in Deploy; here they only have to answer discovery.
    const Json result = slurmMode() ? Json{{"success", true}} : co_await m_provider->startAgents();
    if (!self) co_return false;
    const NodeReport report = reportStartOnDashboard(result);
    update([&] {
      for (const QString& event : report.events) m_eventLog.append(event);
    });
    if (!resultSucceeded(result)) {
      failAction(FlowAction::startAgents, report.firstFailure
                                              ? QStringLiteral("Some agents failed to start: ") + *report.firstFailure
                                              : QStringLiteral("Some agents failed to start."));
      co_return false;
    }
  } catch (...) {
    failure = currentErrorText();
  }
  if (!self) co_return false;
  if (failure) {
    failAction(FlowAction::startAgents, QStringLiteral("Start agents failed: ") + *failure);
    co_return false;
  }

  try {
    const QList<AgentCard> cards = co_await api().discoverWorkers();
    if (!self) co_return false;
    update([&] {
      m_eventLog.append(QStringLiteral("A2A discovery: %1 worker agent(s) found.").arg(cards.size()));
      for (const AgentCard& card : cards)
        m_eventLog.append(QStringLiteral("  -> %1 (%2 skills)").arg(card.name).arg(card.skills.size()));
    });
    co_return true;
  } catch (...) {
    failure = currentErrorText();
  }
  if (self) {
    failAction(FlowAction::startAgents, QStringLiteral("A2A discovery failed: ") + *failure);
    releaseSlurmAllocationSoon();
  }
  co_return false;
}

QCoro::Task<> PrototypePageState::contactSupport(QPointer<PrototypePageState> self) {
  const QString address = supportEmailAddress();
  const SupportMailContext context{m_page.sessionLabel, m_page.sessionStatus, m_page.round, int(m_page.issues.size())};
  // The mail client reports nothing useful back; the launcher's answer is not checked.
  co_await m_platform.openUrl(supportMailUrl(address, context));
  if (!self) co_return;
  update([&] {
    m_eventLog.append(QStringLiteral("Opened mail client for %1.").arg(address));
    m_page.showSupportPrompt = false;
  });
}

QCoro::Task<> PrototypePageState::generateReport(QPointer<PrototypePageState> self) {
  update([&] { m_page.reportGenerating = true; });
  std::optional<QString> markdown;
  try {
    const GenerateReportResponse response = co_await api().generateReport(m_page.sessionLabel);
    if (response.success) markdown = response.markdown;
  } catch (...) {
    logLine(QStringLiteral("Report generation API failed: ") + currentErrorText());
  }
  if (!self) co_return;
  update([&] { m_page.reportGenerating = false; });
  if (!markdown) {
    logLine(QStringLiteral("Using local report fallback (API returned no markdown)"));
    markdown = buildLocalReportMarkdown(reportInputsOf(m_page), QDate::currentDate());
  }
  QString report = appendAdvisorySection(*markdown, m_page.checkResults);
  // The same section against the baseline of these nodes as the command line's report.
  if (m_history)
    if (const auto baseline = baselineSectionOf(*m_history)) report = appendBaselineSection(report, *baseline);
  update([&] {
    m_page.reportReady = true;
    m_page.reportMarkdown = report;
    m_actions.setState(FlowAction::generateReport, ActionState::completed);
    m_page.sessionStatus = QStringLiteral("COMPLETED");
    unlockPostReportStates();
    m_eventLog.append(QStringLiteral("Report generated."));
  });
  showReportPreview();
}

void PrototypePageState::showReportPreview() {
  if (m_page.reportMarkdown) Q_EMIT reportPreviewRequested();
}

QCoro::Task<> PrototypePageState::exportPdf(QString markdown) {
  if (!m_pdfWriter) {
    logLine("report", QStringLiteral("PDF export is not available here"));
    showToast(QStringLiteral("PDF export is not available here"), true);
    co_return;
  }
  const SavedReport saved = m_pdfWriter(markdown, m_page.sessionLabel);
  if (saved.error) {
    logLine("report", QStringLiteral("PDF export failed: ") + *saved.error);
    showToast(QStringLiteral("PDF not saved: ") + *saved.error, true);
    co_return;
  }
  logLine("report", QStringLiteral("PDF saved to ") + saved.path);
  showToast(QStringLiteral("Saved to ") + saved.path, false);
  if (m_history) m_history->addReport(saved.path, QStringLiteral("pdf"));
  co_await m_platform.openLocalFile(saved.path);
}

QCoro::Task<> PrototypePageState::redeployAgents() {
  QPointer<PrototypePageState> self(this);
  update([&] {
    m_actions.setState(FlowAction::deployAgents, ActionState::available);
    m_actions.setState(FlowAction::startAgents, ActionState::available);
  });
  co_await handleActionTap(FlowAction::deployAgents);
  if (!self || actionState(FlowAction::deployAgents) != ActionState::completed) co_return;
  co_await handleActionTap(FlowAction::startAgents);
  if (!self || actionState(FlowAction::startAgents) != ActionState::completed) co_return;
  update([&] { m_page.agentsNeedRedeploy = false; });
}

QString PrototypePageState::resolveNodeIp(const QString& text) const {
  return orvane::resolveNodeIp(text, m_page.ipListHosts);
}

void PrototypePageState::toggleIssueExpanded(const QString& id) {
  const auto issue = std::find_if(m_page.issues.cbegin(), m_page.issues.cend(),
                                  [&](const ResolutionIssue& candidate) { return candidate.id == id; });
  if (issue == m_page.issues.cend() || !issue->suggestion) return;
  update([&] {
    if (!m_page.expandedIssueIds.remove(id)) m_page.expandedIssueIds.insert(id);
  });
}

void PrototypePageState::dismissSupportPrompt() {
  update([&] {
    m_page.showSupportPrompt = false;
    m_eventLog.append(QStringLiteral("Support prompt dismissed for current round."));
  });
}

}  // namespace orvane
