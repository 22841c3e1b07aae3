// Slurm mode of the page: the allocation instead of the IP list, srun's agents, the release.
#include "cluster/api_provider.h"
#include "cluster/slurm_launcher.h"
#include "common/errors.h"
#include "remote/agent_scripts.h"
#include "workflow/prototype_page_state.h"

namespace orvane {

namespace {

const QString kNoAllocation =
    QStringLiteral("no Slurm allocation is held: allocate the nodes again (Allocate & Verify, or the IP List row)");

// The job was given back (mode switch, a new allocation, the end of the run) while a command ran.
const QString kGivenBack = QStringLiteral("the Slurm allocation was given back");

QString jobText(const SlurmLauncher& launcher) {
  return launcher.jobId().isEmpty() ? QStringLiteral("the pending request") : QStringLiteral("job ") + launcher.jobId();
}

}  // namespace

void PrototypePageState::setConnectionMode(ConnectionMode mode) {
  if (mode == m_wizard.connectionMode) return;
  update([&] {
    m_wizard.connectionMode = mode;
    m_wizard.error.reset();
  });
  resizeWizardWindow();
  // SSH mode has no use for the job's nodes.
  releaseSlurmAllocationSoon();
}

bool PrototypePageState::holdsSlurmAllocation() const { return m_slurm && m_slurm->holdsAllocation(); }

QCoro::Task<std::optional<QString>> PrototypePageState::allocateSlurmNodes(QPointer<PrototypePageState> self) {
  // A new allocation (the dashboard's IP List row) gives the old one back first.
  co_await releaseSlurmAllocation();
  if (!self) co_return std::nullopt;
  const SlurmOptions options = slurmOptionsOf(m_slurmInputs);
  auto launcher = std::make_shared<SlurmLauncher>(options, m_page.sessionLabel);
  m_slurm = launcher;
  QStringList asked;
  if (!options.partition.isEmpty()) asked << QStringLiteral("partition ") + options.partition;
  if (options.nodes) asked << QStringLiteral("%1 node(s)").arg(*options.nodes);
  if (options.loginHost) asked << QStringLiteral("through ") + *options.loginHost;
  update([&] {
    m_wizard.progressText = QStringLiteral("Requesting a Slurm allocation...");
    m_eventLog.append(QStringLiteral("Requesting a Slurm allocation") +
                      (asked.isEmpty() ? QString() : QStringLiteral(" (") + asked.join(QStringLiteral(", ")) + u')') +
                      QStringLiteral("..."));
  });
  const Json allocation = co_await launcher->allocate();
  if (!self) co_return std::nullopt;
  if (m_slurm != launcher) co_return QStringLiteral("Slurm allocation failed: ") + kGivenBack;
  if (allocation.value("success", false) != true)
    co_return QStringLiteral("Slurm allocation failed: ") + toQ(allocation.value("error", std::string("no answer")));
  QStringList names;
  for (const SlurmNode& node : launcher->nodes()) names << node.name;
  update([&] {
    m_page.ipListFileName = slurmListName(launcher->jobId());
    m_page.ipListCount = int(launcher->nodes().size());
    m_page.ipListHosts = launcher->addresses();
    m_eventLog.append(QStringLiteral("Slurm job %1 granted: %2 node(s) (%3).")
                          .arg(launcher->jobId())
                          .arg(names.size())
                          .arg(names.join(QStringLiteral(", "))));
  });
  co_return std::nullopt;
}

std::optional<QString> PrototypePageState::slurmAgentsMissing() const {
  if (!slurmMode() || holdsSlurmAllocation()) return std::nullopt;
  return kNoAllocation;
}

QCoro::Task<Json> PrototypePageState::startSlurmAgents() {
  QPointer<PrototypePageState> self(this);
  const std::shared_ptr<SlurmLauncher> launcher = m_slurm;
  if (!launcher || launcher->jobId().isEmpty())
    co_return Json{{"success", false},
                   {"error", kNoAllocation.toStdString()}};
  const Json started = co_await launcher->startAgents(api().agentToken(), kAgentPort);
  if (!self || m_slurm != launcher) {
    Json givenBack = started;
    givenBack["success"] = false;
    givenBack["error"] = kGivenBack.toStdString();
    co_return givenBack;
  }
  if (started.value("success", false) == true) api().useRunningAgents(launcher->addresses());
  co_return started;
}

QCoro::Task<> PrototypePageState::releaseSlurmAllocation() {
  const std::shared_ptr<SlurmLauncher> launcher = std::exchange(m_slurm, nullptr);
  if (!launcher || !launcher->holdsAllocation()) co_return;
  m_slurmReleasing = launcher;
  QPointer<PrototypePageState> self(this);
  const QString job = jobText(*launcher);
  appendEvent(QStringLiteral("Releasing the Slurm allocation (%1)...").arg(job));
  const Json released = co_await launcher->release();
  if (!self) co_return;
  const bool ok = released.value("success", false) == true;
  update([&] {
    m_eventLog.append(ok ? QStringLiteral("Slurm allocation released (%1).").arg(job)
                         : QStringLiteral("Releasing the Slurm allocation (%1) failed: %2")
                               .arg(job, toQ(released.value("error", std::string()))));
    // The agents went with the job: a new round needs a new allocation.
    if (!m_page.wizardActive && m_wizard.connectionMode == ConnectionMode::slurm &&
        actionState(FlowAction::runValidation) != ActionState::inProgress) {
      m_actions.setState(FlowAction::uploadIpList, ActionState::available);
      m_actions.setState(FlowAction::deployAgents, ActionState::locked);
      m_actions.setState(FlowAction::startAgents, ActionState::locked);
      m_page.agentsNeedRedeploy = false;
    }
  });
  if (!ok) showToast(QStringLiteral("The Slurm allocation was not released: run scancel %1").arg(launcher->jobId()), true);
}

void PrototypePageState::releaseSlurmAllocationSoon() {
  if (m_slurm) QCoro::connect(releaseSlurmAllocation(), this, [] {});
}

}  // namespace orvane
