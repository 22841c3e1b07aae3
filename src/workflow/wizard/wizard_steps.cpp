// The three step actions of the setup wizard and its moves between steps.
#include "cluster/api_provider.h"
#include "common/errors.h"
#include "workflow/actions/platform_services.h"
#include "workflow/prototype_page_state.h"
#include "workflow/wizard/upload_rules.h"
#include "workflow/wizard/wizard_reports.h"

namespace orvane {

namespace {

constexpr Millis kAdvanceDelay{400};
constexpr Millis kAdvanceAfterStartDelay{600};

}  // namespace

QCoro::Task<> PrototypePageState::wizardChooseFile() {
  if (m_wizard.busy) co_return;
  QPointer<PrototypePageState> self(this);
  const std::optional<ChosenFile> chosen =
      co_await m_platform.chooseFile({QStringLiteral("txt"), QStringLiteral("csv")}, kMaxIpListFileBytes);
  if (!self || !chosen) co_return;
  update([&] { applyChosenFile(m_wizard, *chosen); });
  resizeWizardWindow();
}

QCoro::Task<> PrototypePageState::wizardUploadIp() {
  if (m_wizard.busy) co_return;
  QPointer<PrototypePageState> self(this);
  const bool slurm = slurmMode();
  if (!slurm && !m_wizard.draft) {
    update([&] { m_wizard.error = QStringLiteral("Please choose a file first."); });
    resizeWizardWindow();
    co_return;
  }
  if (slurm || !m_wizard.draft->hosts.isEmpty()) {
    // SSH still carries shared storage, images and models in Slurm mode.
    auto problem = slurm ? slurmInputsProblem(m_slurmInputs) : std::nullopt;
    if (!problem) problem = sshInputsProblem(m_sshInputs);
    if (problem) {
      update([&] { m_wizard.error = problem; });
      resizeWizardWindow();
      co_return;
    }
  }

  update([&] {
    m_wizard.busy = true;
    m_wizard.error.reset();
  });
  if (slurm) {
    update([&] { m_actions.setState(FlowAction::uploadIpList, ActionState::inProgress); });
    const std::optional<QString> refused = co_await allocateSlurmNodes(self);
    if (!self) co_return;
    if (refused) {
      failWizardStep(FlowAction::uploadIpList, *refused);
      appendEvent(*refused);
      releaseSlurmAllocationSoon();
      co_return;
    }
  } else {
    const IpUploadDraft draft = *m_wizard.draft;
    update([&] {
      m_page.ipListFileName = draft.fileName;
      m_page.ipListCount = draft.count;
      m_page.ipListHosts = draft.hosts;
      m_actions.setState(FlowAction::uploadIpList, ActionState::inProgress);
    });
    appendEvent(QStringLiteral("IP list uploaded: ") + draft.fileName +
                (draft.count ? QStringLiteral(" (%1 IPs)").arg(*draft.count) : QString()) + QStringLiteral("."));
  }

  std::optional<QString> failure;
  try {
    if (!m_page.ipListHosts.isEmpty()) {
      applySshConfig();
      update([&] {
        m_wizard.progressText = QStringLiteral("Submitting IPs to Helvo Cloud...");
        m_eventLog.append(QStringLiteral("Submitting IPs to Helvo Cloud..."));
      });
      co_await m_provider->submitClusterIps(m_page.ipListHosts);
      if (!self) co_return;
      cloudSessionCreated();
      update([&] {
        m_wizard.progressText = QStringLiteral("Testing SSH connectivity...");
        m_eventLog.append(QStringLiteral("Cluster IPs submitted. Testing SSH connectivity..."));
      });

      const Json last = co_await testSshReachability(self);
      if (!self) co_return;
      const NodeReport report = reportReachability(last);
      update([&] {
        for (const QString& event : report.events) m_eventLog.append(event);
      });
      if (!resultSucceeded(last)) {
        update([&] {
          m_actions.setState(FlowAction::uploadIpList, ActionState::failed);
          m_wizard.busy = false;
          m_wizard.progressText.reset();
          m_wizard.error = report.firstFailure
                               ? QStringLiteral("SSH connectivity test failed after %1 attempts: %2")
                                     .arg(kSshAttempts)
                                     .arg(*report.firstFailure)
                               : QStringLiteral("SSH connectivity test failed after 6 attempts. Fix unreachable "
                                                "IPs and retry.");
        });
        resizeWizardWindow();
        releaseSlurmAllocationSoon();
        co_return;
      }
      appendEvent(QStringLiteral("All IPs reachable via SSH."));
    } else {
      const StepConfigResponse config =
          co_await m_provider->api().getStepConfig(m_page.sessionLabel, kStepConfigForEmptyList);
      if (!self) co_return;
      appendEvent(QStringLiteral("Initial step config received: %1 checks.").arg(config.tests.size()));
    }
    update([&] {
      m_actions.setState(FlowAction::uploadIpList, ActionState::completed);
      m_wizard.busy = false;
      m_wizard.progressText.reset();
      unlockNext(FlowAction::uploadIpList);
    });
  } catch (...) {
    failure = currentErrorText();
  }
  if (!self) co_return;
  if (failure) {
    failWizardStep(FlowAction::uploadIpList, QStringLiteral("Upload error: ") + *failure);
    appendEvent(QStringLiteral("Upload error: ") + *failure);
    releaseSlurmAllocationSoon();
    co_return;
  }

  co_await m_clock.sleep(kAdvanceDelay);
  if (!self) co_return;
  co_await wizardAdvance();
}

QCoro::Task<Json> PrototypePageState::testSshReachability(QPointer<PrototypePageState> self) {
  Json last;
  for (int attempt = 1; attempt <= kSshAttempts; ++attempt) {
    update([&] {
      m_wizard.progressText = attempt == 1 ? QStringLiteral("Testing SSH connectivity...")
                                           : QStringLiteral("Retry attempt %1/%2 — testing SSH...")
                                                 .arg(attempt)
                                                 .arg(kSshAttempts);
    });
    last = co_await m_provider->api().testNodes();
    if (!self || resultSucceeded(last) || attempt == kSshAttempts) co_return last;

    const int delay = kSshRetryDelaysSeconds[size_t(attempt - 1)];
    appendEvent(QStringLiteral("SSH check attempt %1/%2 failed, retrying in %3s...")
                    .arg(attempt)
                    .arg(kSshAttempts)
                    .arg(delay));
    for (int left = delay; left >= 1; --left) {
      update([&] {
        m_wizard.progressText =
            QStringLiteral("Attempt %1/%2 failed — retrying in %3s...").arg(attempt).arg(kSshAttempts).arg(left);
      });
      co_await m_clock.sleep(Millis(1000));
      if (!self) co_return last;
    }
  }
  co_return last;
}

QCoro::Task<> PrototypePageState::wizardRunDeploy() {
  if (m_wizard.busy) co_return;
  // A retry after a failure that gave the job back: only Allocate & Verify can go on.
  if (sendWizardBackToAllocation(QStringLiteral("Deploy agents failed: "))) co_return;
  QPointer<PrototypePageState> self(this);
  update([&] {
    m_wizard.busy = true;
    m_wizard.error.reset();
    m_wizard.lines.clear();
    m_actions.setState(FlowAction::deployAgents, ActionState::inProgress);
  });
  update([&] {
    m_wizard.lines = QStringList{QStringLiteral("Checking agents on nodes...")};
    m_eventLog.append(QStringLiteral("Deploying agents (checking for cached binaries)..."));
  });

  std::optional<QString> failure;
  try {
    const Json result = co_await (slurmMode() ? startSlurmAgents() : m_provider->deployAgents());
    if (!self) co_return;
    const NodeReport report = slurmMode() ? reportSlurmStart(result) : reportDeployment(result);
    update([&] {
      for (const QString& event : report.events) m_eventLog.append(event);
    });
    if (!resultSucceeded(result)) {
      update([&] {
        m_actions.setState(FlowAction::deployAgents, ActionState::failed);
        m_wizard.busy = false;
        m_wizard.error = report.firstFailure
                             ? QStringLiteral("Agent deployment verification failed: ") + *report.firstFailure
                             : QStringLiteral("Agent deployment verification failed.");
        m_wizard.lines = report.lines;
      });
      resizeWizardWindow();
      appendEvent(QStringLiteral("Agent deployment verification failed."));
      releaseSlurmAllocationSoon();
      co_return;
    }
    update([&] { m_wizard.lines = report.lines; });
    update([&] {
      m_actions.setState(FlowAction::deployAgents, ActionState::completed);
      m_wizard.busy = false;
      unlockNext(FlowAction::deployAgents);
    });
  } catch (...) {
    failure = currentErrorText();
  }
  if (!self) co_return;
  if (failure) {
    failWizardStep(FlowAction::deployAgents, QStringLiteral("Deploy agents failed: ") + *failure);
    appendEvent(QStringLiteral("Deploy agents failed: ") + *failure);
    releaseSlurmAllocationSoon();
    co_return;
  }

  co_await m_clock.sleep(kAdvanceDelay);
  if (!self) co_return;
  co_await wizardAdvance();
}

QCoro::Task<> PrototypePageState::wizardRunStart() {
  if (m_wizard.busy) co_return;
  QPointer<PrototypePageState> self(this);
  if (sendWizardBackToAllocation(QStringLiteral("Start agents failed: "))) co_return;
  update([&] {
    m_wizard.busy = true;
    m_wizard.error.reset();
    m_wizard.lines.clear();
    m_actions.setState(FlowAction::startAgents, ActionState::inProgress);
  });
  update([&] {
    m_wizard.lines = QStringList{QStringLiteral("Checking agent health...")};
    m_eventLog.append(QStringLiteral("Starting agents (checking for already-running agents)..."));
  });

  std::optional<QString> failure;
  try {
    // srun started the agents in the Deploy step: here they only have to answer.
    const Json result = slurmMode() ? Json{{"success", true}} : co_await m_provider->startAgents();
    if (!self) co_return;
    const NodeReport report = reportStart(result);
    update([&] {
      for (const QString& event : report.events) m_eventLog.append(event);
    });
    if (!resultSucceeded(result)) {
      update([&] {
        m_actions.setState(FlowAction::startAgents, ActionState::failed);
        m_wizard.busy = false;
        m_wizard.error = report.firstFailure
                             ? QStringLiteral("Worker readiness check failed: ") + *report.firstFailure
                             : QStringLiteral("Worker readiness check failed.");
        m_wizard.lines = report.lines;
      });
      resizeWizardWindow();
      releaseSlurmAllocationSoon();
      co_return;
    }
    update([&] { m_wizard.lines = report.lines; });
    update([&] {
      m_wizard.lines = report.lines + QStringList{QStringLiteral("Discovering A2A workers...")};
      m_eventLog.append(QStringLiteral("Discovering A2A workers..."));
    });

    const QList<AgentCard> cards = co_await m_provider->api().discoverWorkers();
    if (!self) co_return;
    update([&] {
      m_eventLog.append(QStringLiteral("A2A discovery: %1 worker agent(s) found.").arg(cards.size()));
      for (const AgentCard& card : cards)
        m_eventLog.append(QStringLiteral("  -> %1 (%2 skills)").arg(card.name).arg(card.skills.size()));
    });
    update([&] {
      m_actions.setState(FlowAction::startAgents, ActionState::completed);
      m_wizard.busy = false;
      unlockNext(FlowAction::startAgents);
      m_eventLog.append(QStringLiteral("All agents started. Ready for validation."));
    });
  } catch (...) {
    failure = currentErrorText();
  }
  if (!self) co_return;
  if (failure) {
    const bool discovery = failure->contains(QStringLiteral("A2A discovery failed"));
    failWizardStep(FlowAction::startAgents,
                   (discovery ? QStringLiteral("Worker discovery failed: ") : QStringLiteral("Start agents failed: ")) +
                       *failure);
    appendEvent((discovery ? QStringLiteral("A2A discovery failed: ") : QStringLiteral("Start agents failed: ")) +
                *failure);
    releaseSlurmAllocationSoon();
    co_return;
  }

  co_await m_clock.sleep(kAdvanceAfterStartDelay);
  if (!self) co_return;
  co_await wizardAdvance();
}

bool PrototypePageState::sendWizardBackToAllocation(const QString& prefix) {
  const std::optional<QString> missing = slurmAgentsMissing();
  if (!missing) return false;
  update([&] {
    goBackInWizard(m_wizard, WizardStep::ips);
    m_wizard.error = prefix + *missing;
    m_actions.setState(FlowAction::uploadIpList, ActionState::available);
    m_actions.setState(FlowAction::deployAgents, ActionState::locked);
    m_actions.setState(FlowAction::startAgents, ActionState::locked);
  });
  resizeWizardWindow();
  return true;
}

void PrototypePageState::failWizardStep(FlowAction action, QString error) {
  update([&] {
    m_actions.setState(action, ActionState::failed);
    m_wizard.busy = false;
    m_wizard.progressText.reset();
    m_wizard.error = std::move(error);
  });
  resizeWizardWindow();
}

QCoro::Task<> PrototypePageState::wizardAdvance() {
  if (m_wizard.step == WizardStep::start) {
    beginWizardToDashTransition();
    co_return;
  }
  update([&] { advanceWizard(m_wizard); });
  resizeWizardWindow();
  if (m_wizard.step == WizardStep::start) co_await wizardRunStart();
}

}  // namespace orvane
