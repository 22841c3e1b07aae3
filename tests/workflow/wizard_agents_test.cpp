#include "common/errors.h"
#include "page_fixture.h"

namespace orvane {
namespace {

using test::await;
using test::resultMap;

// A page whose IP list of two hosts is uploaded and which shows the Deploy step.
struct WizardAgents : test::PageFixture {
  WizardAgents() {
    choose(QStringLiteral("c.txt"), "h1\nh2\n");
    await(state->wizardUploadIp());
    EXPECT_EQ(wizard().step, WizardStep::deploy);
  }
  int reveals = 0;
  void countReveals() {
    QObject::connect(state.get(), &PrototypePageState::dashRevealRequested, [this] { ++reveals; });
  }
  QStringList eventsSince(const QString& first) const {
    const QStringList all = events();
    return all.mid(all.indexOf(first));
  }
};

AgentCard card(const char* name, int skills) {
  AgentCard c;
  c.name = QString::fromUtf8(name);
  c.skills.resize(size_t(skills));
  return c;
}

TEST_F(WizardAgents, DeployThenStartThenTheWindowBecomesTheDashboard) {
  countReveals();
  api->startAgentsScript().answer(Json::parse(R"({"success": true, "nodes": [
      {"hostname": "h1", "started": true, "already_running": true},
      {"hostname": "h2", "started": true, "tunnel_error": "port busy"}]})"));
  api->discoverWorkersScript().answer({card("agent-h1", 4), card("agent-h2", 3)});
  await(state->wizardRunDeploy());

  EXPECT_EQ(eventsSince(QStringLiteral("Deploying agents (checking for cached binaries)...")),
            QStringList({"Deploying agents (checking for cached binaries)...", "  Deploy h1: verified",
                         "  Deploy h2: verified", "Starting agents (checking for already-running agents)...",
                         "  Start h1: running (already running)", "  Start h2: running (SSH tunnel fallback)",
                         "    tunnel detail: port busy", "Discovering A2A workers...",
                         "A2A discovery: 2 worker agent(s) found.", "  -> agent-h1 (4 skills)",
                         "  -> agent-h2 (3 skills)", "All agents started. Ready for validation."}));
  EXPECT_EQ(wizard().lines, QStringList({"h1: running (already running)", "h2: running", "Discovering A2A workers..."}));
  for (FlowAction a : {FlowAction::uploadIpList, FlowAction::deployAgents, FlowAction::startAgents})
    EXPECT_EQ(state->actionState(a), ActionState::completed) << actionName(a);
  EXPECT_EQ(state->actionState(FlowAction::runValidation), ActionState::available);

  EXPECT_TRUE(state->page().dashTransitionStarted);
  EXPECT_TRUE(state->page().wizardActive);  // until the reveal has run
  EXPECT_EQ(reveals, 1);
  EXPECT_TRUE(platform.resizable);
  EXPECT_EQ(platform.windowSize(), QSize(1400, 1175));
  EXPECT_EQ(platform.centered, 1);
  state->finishDashReveal();
  EXPECT_FALSE(state->page().wizardActive);
}

TEST_F(WizardAgents, AFailedVerificationShowsTheLinesAndTheFirstFailure) {
  const struct {
    Json result;
    QString error;
    QStringList lines;
  } table[] = {
      {Json::parse(R"({"success": false, "nodes": [{"hostname": "h1", "deployed": true},
                      {"hostname": "h2", "deployed": false, "error": "scp: No space left on device"}]})"),
       QStringLiteral("Agent deployment verification failed: h2: scp: No space left on device"),
       {"h1: verified", "h2: FAILED"}},
      {Json::parse(R"({"nodes": [{"hostname": "h1", "deployed": true}]})"),
       QStringLiteral("Agent deployment verification failed."), {"h1: verified"}},
  };
  for (const auto& row : table) {
    api->deployAgentsScript().answer(row.result);
    await(state->wizardRunDeploy());
    EXPECT_EQ(wizard().error, row.error);
    EXPECT_EQ(wizard().lines, row.lines);
    EXPECT_EQ(events().last(), QStringLiteral("Agent deployment verification failed."));
    EXPECT_EQ(state->actionState(FlowAction::deployAgents), ActionState::failed);
    EXPECT_EQ(state->actionState(FlowAction::startAgents), ActionState::locked);
    EXPECT_FALSE(wizard().busy);
    EXPECT_EQ(wizard().step, WizardStep::deploy);
  }
  // Retry clears the error and succeeds.
  api->deployAgentsScript().answer(resultMap(true, Json::array({{{"hostname", "h1"}, {"deployed", true}}})));
  await(state->wizardRunDeploy());
  EXPECT_EQ(state->actionState(FlowAction::deployAgents), ActionState::completed);
}

TEST_F(WizardAgents, ThrownErrorsBecomeTheStepsMessage) {
  api->deployAgentsScript().fail(StateError(QStringLiteral("No cluster IPs. Call submitClusterIps first.")));
  await(state->wizardRunDeploy());
  EXPECT_EQ(wizard().error, QStringLiteral("Deploy agents failed: Bad state: No cluster IPs. Call submitClusterIps first."));
  EXPECT_EQ(events().last(), *wizard().error);
  EXPECT_EQ(state->actionState(FlowAction::deployAgents), ActionState::failed);
}

TEST_F(WizardAgents, StartFailuresNameReadinessDiscoveryOrTheError) {
  api->deployAgentsScript().answer(resultMap(true, Json::array()));
  api->startAgentsScript().answer(Json::parse(R"({"success": false, "nodes": [{"hostname": "h1", "started": true},
      {"hostname": "h2", "started": false, "error": "health check timed out"}]})"));
  await(state->wizardRunDeploy());
  ASSERT_EQ(wizard().step, WizardStep::start);
  EXPECT_EQ(wizard().error, QStringLiteral("Worker readiness check failed: h2: health check timed out"));
  EXPECT_EQ(wizard().lines, QStringList({"h1: running", "h2: FAILED"}));
  EXPECT_EQ(events().last(), QStringLiteral("  Start h2: FAILED (health check timed out)"));
  EXPECT_EQ(record->count(QStringLiteral("discoverWorkers")), 0);

  const auto retryStartFailingDiscoveryWith = [&](auto error) {
    api->startAgentsScript().answer(resultMap(true, Json::array({{{"hostname", "h1"}, {"started", true}}})));
    api->discoverWorkersScript().fail(error);
    await(state->wizardRunStart());
    EXPECT_EQ(state->actionState(FlowAction::startAgents), ActionState::failed);
    EXPECT_FALSE(wizard().busy);
  };
  retryStartFailingDiscoveryWith(A2aException(QStringLiteral("A2A discovery failed: no agent answered")));
  EXPECT_EQ(wizard().error, QStringLiteral("Worker discovery failed: A2aException: A2A discovery failed: no agent answered"));
  EXPECT_EQ(events().last(), QStringLiteral("A2A discovery failed: A2aException: A2A discovery failed: no agent answered"));

  retryStartFailingDiscoveryWith(TimeoutError(std::chrono::seconds(30)));
  EXPECT_EQ(wizard().error, QStringLiteral("Start agents failed: TimeoutException after 0:00:30.000000: Future not completed"));
  EXPECT_EQ(events().last(), *wizard().error);
  EXPECT_FALSE(state->page().dashTransitionStarted);
}

TEST_F(WizardAgents, GoingBackWithTheIndicatorClearsTheErrorAndRefitsTheWindow) {
  api->deployAgentsScript().answer(resultMap(false, Json::array()));
  await(state->wizardRunDeploy());
  ASSERT_TRUE(wizard().error);
  const qsizetype sizesBefore = platform.windowSizes.size();

  state->goToWizardStep(WizardStep::start);  // later steps cannot be tapped
  EXPECT_EQ(wizard().step, WizardStep::deploy);
  state->goToWizardStep(WizardStep::ips);
  EXPECT_EQ(wizard().step, WizardStep::ips);
  EXPECT_FALSE(wizard().error);
  EXPECT_FALSE(wizard().draft);  // cleared when the wizard advanced
  ASSERT_EQ(platform.windowSizes.size(), sizesBefore + 1);
  EXPECT_EQ(platform.windowSize(), QSize(480, 390));
}

TEST_F(WizardAgents, NotWhileAStepIsWorking) {
  auto gate = api->deployAgentsScript().hold(resultMap(true, Json::array()));
  QCoro::Task<> deploy = state->wizardRunDeploy();
  ASSERT_TRUE(wizard().busy);
  state->goToWizardStep(WizardStep::ips);
  EXPECT_EQ(wizard().step, WizardStep::deploy);
  await(state->wizardRunDeploy());  // a second tap while busy does nothing
  EXPECT_EQ(record->count(QStringLiteral("deployAgents")), 1);
  gate->open();
  await(std::move(deploy));
}

TEST_F(WizardAgents, APageGoneDuringDeployIsLeftAlone) {
  auto gate = api->deployAgentsScript().hold(resultMap(true, Json::array()));
  QCoro::Task<> deploy = state->wizardRunDeploy();
  state.reset();
  gate->open();
  await(std::move(deploy));
  EXPECT_EQ(record->count(QStringLiteral("startAgents")), 0);
}

TEST_F(WizardAgents, ThePageDisposesTheApiAndStopsTheHeartbeat) {
  const int beats = int(record->heartbeats.size());
  state.reset();
  EXPECT_TRUE(record->disposed);
  await([](Clock& c) -> QCoro::Task<> { co_await c.sleep(Millis(120000)); }(clock));
  EXPECT_EQ(record->heartbeats.size(), beats);
}

}  // namespace
}  // namespace orvane
