// The desktop's Slurm mode against the real launcher and stand-in Slurm commands on PATH.
#include "common/errors.h"
#include "fake_slurm.h"
#include "page_fixture.h"
#include "support/run_events.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

namespace orvane {
namespace {

using test::await;

struct SlurmMode : test::PageFixture {
  test::FakeSlurmCommands slurm;
  QTemporaryDir& bin = slurm.bin;

  SlurmMode() {
    state->setConnectionMode(ConnectionMode::slurm);
    state->setSlurmInputs({QStringLiteral("gpu"), QStringLiteral("2"), QString()});
  }
  ~SlurmMode() override {
    // A job still held is cancelled (detached) before the commands go.
    const bool held = state && state->holdsSlurmAllocation();
    const qsizetype cancels = slurmLog().count(QStringLiteral("scancel 42"));
    state.reset();
    if (held) eventually([&] { return slurmLog().count(QStringLiteral("scancel 42")) > cancels; });
  }

  QStringList slurmLog() const { return slurm.log(); }
  template <typename Done>
  static bool eventually(Done done) {
    return test::eventually(std::move(done));
  }
  bool logGets(const QString& line) const {
    return eventually([&] { return slurmLog().contains(line); });
  }
  void failCommand(const char* name, const QByteArray& message) { slurm.fail(name, message); }
  // Allocation, srun's agents and discovery: the wizard ends at the dashboard.
  void throughWizard() {
    await(state->wizardUploadIp());
    ASSERT_EQ(wizard().step, WizardStep::deploy) << wizard().error.value_or(QString()).toStdString();
    await(state->wizardRunDeploy());
    ASSERT_TRUE(state->page().dashTransitionStarted) << wizard().error.value_or(QString()).toStdString();
    state->finishDashReveal();
  }
};

TEST_F(SlurmMode, TheAllocationIsTheNodeListAndSrunsAgentsAreReachedDirectlyWithTheCampaignToken) {
  throughWizard();
  // The allocation's node order, whatever order scontrol lists the nodes in.
  const QStringList addresses{QStringLiteral("10.9.0.1"), QStringLiteral("10.9.0.2")};
  EXPECT_EQ(record->submittedHosts, addresses);
  EXPECT_EQ(state->page().ipListFileName, QStringLiteral("Slurm job 42"));
  EXPECT_EQ(state->page().ipListCount, 2);
  EXPECT_EQ(record->runningAgentHosts, QList<QStringList>{addresses});
  // SSH still tests the nodes (storage, images and models use it); it neither deploys nor starts agents.
  EXPECT_EQ(record->count(QStringLiteral("testNodes")), 1);
  EXPECT_EQ(record->count(QStringLiteral("deployAgents")), 0);
  EXPECT_EQ(record->count(QStringLiteral("startAgents")), 0);
  EXPECT_EQ(record->count(QStringLiteral("discoverWorkers")), 1);
  EXPECT_LT(record->calls.indexOf(QStringLiteral("useRunningAgents")), record->calls.indexOf(QStringLiteral("discoverWorkers")));
  EXPECT_EQ(state->actionState(FlowAction::runValidation), ActionState::available);
  EXPECT_TRUE(state->holdsSlurmAllocation());

  const QStringList log = slurmLog();
  ASSERT_FALSE(log.isEmpty());
  EXPECT_TRUE(log.first().startsWith(QStringLiteral("salloc --no-shell --exclusive --job-name=orvane-") +
                                     state->sessionLabel() + QStringLiteral(" --partition=gpu --nodes=2")))
      << log.first().toStdString();
  EXPECT_EQ(log.filter(QRegularExpression(QStringLiteral("^sbcast --jobid=42 --preserve "))).size(), 2);
  EXPECT_EQ(log.filter(QRegularExpression(QStringLiteral("^srun --jobid=42 --nodes=2 --ntasks=2 "))).size(), 1);
  // The token the API's agents are asked for reached the nodes; nothing of it stays staged here.
  const QStringList tokens = QDir(bin.path()).entryList({QStringLiteral("bcast-*-token")});
  ASSERT_EQ(tokens.size(), 1);
  QFile token(bin.filePath(tokens.first()));
  ASSERT_TRUE(token.open(QIODevice::ReadOnly));
  EXPECT_EQ(token.readAll(), test::FakeOrvaneApi::kAgentToken + '\n');
  EXPECT_FALSE(log.contains(QStringLiteral("scancel 42")));
  EXPECT_TRUE(events().contains(QStringLiteral("Slurm job 42 granted: 2 node(s) (sn1, sn2).")));
}

// One table row's own page and Slurm commands.
struct SlurmModeRow : SlurmMode {
  void TestBody() override {}
};

// Every way a campaign on an allocation ends gives the job back.
TEST(SlurmModeRelease, TheAllocationIsReleasedAtTheRunsEndOnErrorOnStopAndOnClose) {
  // The end of a completed run: AfterTheReleaseANewRoundNeedsANewAllocation.
  enum class End { runFailed, stop, discoveryError, close };
  const struct {
    const char* name;
    End end;
    bool agentStepSignalled;  // the full release (TERM to the agents' step, cleanup) rather than a bare scancel
  } table[] = {
      {"run stream error", End::runFailed, true},
      {"stop", End::stop, true},
      {"discovery error", End::discoveryError, true},
      {"window closed right after the grant", End::close, false},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    SlurmModeRow f;
    if (row.end == End::discoveryError) {
      f.api->discoverWorkersScript().fail(StateError(QStringLiteral("A2A discovery failed: no agent answered")));
      await(f.state->wizardUploadIp());
      await(f.state->wizardRunDeploy());
      EXPECT_TRUE(f.wizard().error.has_value());
    } else if (row.end == End::close) {
      await(f.state->wizardUploadIp());
      ASSERT_TRUE(f.state->holdsSlurmAllocation());
      f.state.reset();
    } else {
      f.throughWizard();
      if (::testing::Test::HasFatalFailure()) return;
      const auto events = test::planRunEvents(test::PlanRun{2});
      if (row.end == End::runFailed)
        f.api->validationStream().events({events.begin(), events.begin() + 3}).fail(A2aException(QStringLiteral("lost")));
      std::shared_ptr<test::Gate> held;
      if (row.end == End::stop) held = f.api->validationStream().events({events.begin(), events.begin() + 3}).hold();
      {
        QCoro::Task<> run = f.state->handleActionTap(FlowAction::runValidation);
        if (row.end == End::stop) {
          QDeadlineTimer deadline(10000);
          while (f.record->streamEventsYielded < 3 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
          ASSERT_EQ(f.state->actionState(FlowAction::runValidation), ActionState::inProgress);
          f.state->stopRun();
          held->open();
        }
        await(std::move(run));
      }
    }
    EXPECT_TRUE(f.logGets(QStringLiteral("scancel 42"))) << f.slurmLog().join(u'\n').toStdString();
    const QStringList log = f.slurmLog();
    EXPECT_EQ(log.contains(QStringLiteral("scancel --signal=TERM 42.0")), row.agentStepSignalled);
    EXPECT_EQ(log.filter(QStringLiteral("--overlap")).size(), row.agentStepSignalled ? 1 : 0);
    EXPECT_EQ(log.count(QStringLiteral("scancel 42")), 1);
    if (!f.state) continue;
    EXPECT_TRUE(f.eventually([&] { return f.events().contains(QStringLiteral("Slurm allocation released (job 42).")); }));
    EXPECT_FALSE(f.state->holdsSlurmAllocation());
    if (row.end == End::discoveryError) {
      // The step's retry cannot find agents that went with the job: back to Allocate & Verify.
      await(f.state->wizardRunStart());
      EXPECT_EQ(f.wizard().step, WizardStep::ips);
      EXPECT_EQ(f.wizard().error, QStringLiteral("Start agents failed: no Slurm allocation is held: allocate the nodes "
                                                 "again (Allocate & Verify, or the IP List row)"));
      EXPECT_EQ(f.record->count(QStringLiteral("discoverWorkers")), 1);
    }
  }
}

TEST_F(SlurmMode, AfterTheReleaseANewRoundNeedsANewAllocation) {
  throughWizard();
  api->validationStream().events(test::planRunEvents(test::PlanRun{2}));
  await(state->handleActionTap(FlowAction::runValidation));
  // The run's flow ends once the release has: the agents' step, its files, then the job.
  const QStringList released = slurmLog().mid(slurmLog().indexOf(QStringLiteral("scancel --signal=TERM 42.0")));
  ASSERT_EQ(released.size(), 3) << slurmLog().join(u'\n').toStdString();
  EXPECT_TRUE(released[1].startsWith(QStringLiteral("srun --jobid=42 --nodes=2 --ntasks=2 --ntasks-per-node=1 --overlap")));
  EXPECT_EQ(released[2], QStringLiteral("scancel 42"));
  EXPECT_TRUE(events().contains(QStringLiteral("Slurm allocation released (job 42).")));
  EXPECT_EQ(state->actionState(FlowAction::runValidation), ActionState::completed);
  EXPECT_EQ(state->actionState(FlowAction::uploadIpList), ActionState::available);
  EXPECT_EQ(state->actionState(FlowAction::deployAgents), ActionState::locked);

  await(state->handleActionTap(FlowAction::runValidation));
  EXPECT_EQ(record->streams.size(), 1);
  EXPECT_EQ(events().last(),
            QStringLiteral("No Slurm allocation is held: allocate again from the IP List row, then deploy and start the agents."));

  // The IP List row allocates again instead of asking for a file.
  await(state->handleActionTap(FlowAction::uploadIpList));
  EXPECT_EQ(platform.ipDialogsShown, 0);
  EXPECT_EQ(slurmLog().filter(QRegularExpression(QStringLiteral("^salloc "))).size(), 2);
  EXPECT_EQ(state->actionState(FlowAction::uploadIpList), ActionState::completed);
  EXPECT_TRUE(state->holdsSlurmAllocation());

  // Leaving Slurm mode gives the new job back too.
  state->setConnectionMode(ConnectionMode::ssh);
  EXPECT_FALSE(state->holdsSlurmAllocation());
  EXPECT_TRUE(eventually([&] { return slurmLog().count(QStringLiteral("scancel 42")) == 2; }));
}

// Deploy again on the dashboard, same job: the running agents stay and so does the allocation.
TEST_F(SlurmMode, ASecondDeployKeepsTheRunningAgentsAndTheAllocation) {
  throughWizard();
  await(state->redeployAgents());
  EXPECT_EQ(state->actionState(FlowAction::deployAgents), ActionState::completed);
  EXPECT_EQ(state->actionState(FlowAction::startAgents), ActionState::completed);
  EXPECT_TRUE(state->holdsSlurmAllocation());
  const QStringList log = slurmLog();
  EXPECT_EQ(log.filter(QRegularExpression(QStringLiteral("^sbcast "))).size(), 2) << log.join(u'\n').toStdString();
  EXPECT_EQ(log.filter(QRegularExpression(QStringLiteral("^srun --jobid=42 --nodes=2 --ntasks=2 "))).size(), 1);
  EXPECT_EQ(log.filter(QStringLiteral("scancel")), QStringList());
  EXPECT_EQ(record->runningAgentHosts.size(), 2);
}

// A failed Deploy gives the job back; its Retry leads to Allocate & Verify, which goes on.
TEST_F(SlurmMode, ARetryAfterAFailedDeployReturnsToTheAllocationStep) {
  await(state->wizardUploadIp());
  ASSERT_EQ(wizard().step, WizardStep::deploy);
  failCommand("sbcast", "sbcast: error: Can't open /tmp: No space left on device\n");
  await(state->wizardRunDeploy());
  EXPECT_EQ(wizard().step, WizardStep::deploy);
  ASSERT_TRUE(wizard().error.has_value());
  EXPECT_FALSE(state->holdsSlurmAllocation());
  ASSERT_TRUE(logGets(QStringLiteral("scancel 42")));

  await(state->wizardRunDeploy());
  EXPECT_EQ(wizard().step, WizardStep::ips);
  EXPECT_EQ(wizard().error, QStringLiteral("Deploy agents failed: no Slurm allocation is held: allocate the nodes "
                                           "again (Allocate & Verify, or the IP List row)"));
  EXPECT_FALSE(wizard().busy);
  EXPECT_EQ(state->actionState(FlowAction::uploadIpList), ActionState::available);

  QFile::remove(bin.filePath(QStringLiteral("fail-sbcast")));
  throughWizard();
  EXPECT_EQ(slurmLog().filter(QRegularExpression(QStringLiteral("^salloc "))).size(), 2);
  EXPECT_TRUE(state->holdsSlurmAllocation());
}

// The re-run goes over SSH: an allocation taken after the failed round is given back first.
TEST_F(SlurmMode, TheRerunOfFailedNodesReleasesTheHeldAllocation) {
  QTemporaryDir data;
  const QByteArray previous = qgetenv("ORVANE_DATA_DIR");
  qputenv("ORVANE_DATA_DIR", data.path().toUtf8());
  const auto restore = qScopeGuard([&] { qputenv("ORVANE_DATA_DIR", previous); });
  throughWizard();
  api->validationStream().events(test::planRunEvents(test::PlanRun{.nodes = 2, .failures = {{"health.1.3", {2}}}}));
  await(state->handleActionTap(FlowAction::runValidation));
  ASSERT_TRUE(state->page().rerunFailedNodesOffered);
  ASSERT_TRUE(eventually([&] { return slurmLog().count(QStringLiteral("scancel 42")) == 1; }));
  await(state->handleActionTap(FlowAction::uploadIpList));
  ASSERT_TRUE(state->holdsSlurmAllocation());

  api->validationStream().clear();
  api->validationStream().events(test::planRunEvents(test::PlanRun{2}));
  {
    // Given back as the mode changes, before the re-run's own round (whose end releases too).
    QCoro::Task<> rerun = state->rerunFailedNodes();
    EXPECT_EQ(wizard().connectionMode, ConnectionMode::ssh);
    EXPECT_FALSE(state->holdsSlurmAllocation());
    await(std::move(rerun));
  }
  EXPECT_EQ(record->submittedHosts, QStringList({"10.0.0.1", "10.0.0.2"}));  // the failed round's suspect and partner
  EXPECT_TRUE(eventually([&] { return slurmLog().count(QStringLiteral("scancel 42")) == 2; }))
      << slurmLog().join(u'\n').toStdString();
}

TEST_F(SlurmMode, AFailedAllocationShowsSlurmsErrorAndSubmitsNothing) {
  failCommand("salloc", "salloc: error: invalid partition specified: gpu\n");
  await(state->wizardUploadIp());
  EXPECT_EQ(wizard().step, WizardStep::ips);
  EXPECT_EQ(wizard().error,
            QStringLiteral("Slurm allocation failed: salloc: exit 1: salloc: error: invalid partition specified: gpu"));
  EXPECT_EQ(state->actionState(FlowAction::uploadIpList), ActionState::failed);
  EXPECT_EQ(record->count(QStringLiteral("submitClusterIps")), 0);
  EXPECT_FALSE(state->holdsSlurmAllocation());
  EXPECT_EQ(slurmLog().filter(QStringLiteral("scancel")), QStringList());
}

TEST_F(SlurmMode, BadFieldsAreRefusedBeforeAnyCommandAndTheModeSwitchKeepsTheSshPath) {
  const struct {
    SlurmInputs inputs;
    std::optional<QString> problem;
  } table[] = {
      {{QStringLiteral("gpu"), QStringLiteral(" 4 "), QStringLiteral("login1")}, std::nullopt},
      {{QString(), QString(), QString()}, std::nullopt},
      {{QStringLiteral("gpu"), QStringLiteral("0"), QString()},
       QStringLiteral("Nodes must be a whole number of at least 1, not \"0\".")},
      {{QStringLiteral("gpu"), QStringLiteral("two"), QString()},
       QStringLiteral("Nodes must be a whole number of at least 1, not \"two\".")},
      {{QStringLiteral("--exclusive"), QString(), QString()},
       QStringLiteral("\"--exclusive\" is not a Slurm partition name.")},
      {{QString(), QString(), QStringLiteral("-oProxyCommand=sh")},
       QStringLiteral("\"-oProxyCommand=sh\" is not a login host name.")},
  };
  for (const auto& row : table) {
    EXPECT_EQ(slurmInputsProblem(row.inputs), row.problem);
    if (row.problem) {
      state->setSlurmInputs(row.inputs);
      await(state->wizardUploadIp());
      EXPECT_EQ(wizard().error, row.problem);
    }
  }
  EXPECT_TRUE(slurmLog().isEmpty());
  const SlurmOptions options = slurmOptionsOf(table[0].inputs);
  EXPECT_EQ(options.partition, QStringLiteral("gpu"));
  EXPECT_EQ(options.nodes, 4);
  EXPECT_EQ(options.loginHost, QStringLiteral("login1"));
  EXPECT_FALSE(slurmOptionsOf(table[1].inputs).loginHost);

  // Back in SSH mode the file comes first again and no Slurm command runs.
  state->setConnectionMode(ConnectionMode::ssh);
  await(state->wizardUploadIp());
  EXPECT_EQ(wizard().error, QStringLiteral("Please choose a file first."));
  choose(QStringLiteral("cluster.txt"), "10.0.0.7\n");
  await(state->wizardUploadIp());
  EXPECT_EQ(record->submittedHosts, QStringList{QStringLiteral("10.0.0.7")});
  EXPECT_TRUE(slurmLog().isEmpty());
}

}  // namespace
}  // namespace orvane
