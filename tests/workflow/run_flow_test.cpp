#include "common/errors.h"
#include "dashboard_fixture.h"
#include "workflow/report/report_markdown.h"
#include "workflow/run/node_health.h"

#include <sys/resource.h>

namespace orvane {
namespace {

using test::nodeId;
using test::PlanRun;
using test::planRunEvents;

const ReverseStep& planStep(const char* id) {
  for (const ReverseStep& step : reversePlan())
    if (step.id == QLatin1String(id)) return step;
  throw std::logic_error("no such step");
}

// The first event of a plan step in a scripted run.
std::vector<ValidationEvent>::const_iterator stepStartOf(const std::vector<ValidationEvent>& events, const char* id) {
  return std::find_if(events.begin(), events.end(), [&](const ValidationEvent& e) {
    return e.type == QLatin1String("step_start") && e.stepId == QLatin1String(id);
  });
}

int checkResultsIn(const std::vector<ValidationEvent>& events) {
  return int(std::count_if(events.begin(), events.end(),
                           [](const ValidationEvent& e) { return e.type == QLatin1String("test_result"); }));
}

using RunFlow = test::DashboardFixture;

TEST_F(RunFlow, EveryRoundStartsWithTheBisectionOrderSetOnThePage) {
  api->validationStream().events(planRunEvents(PlanRun{.nodes = 2}));
  runValidation();
  state->setSequentialBisection(true);
  EXPECT_TRUE(page().sequentialBisection);
  runValidation();
  runValidation();  // kept for later rounds
  state->setSequentialBisection(false);
  runValidation();
  using enum BisectionOrder;
  EXPECT_EQ(record->streamBisectionOrders,
            (QList<std::optional<BisectionOrder>>{concurrent, sequential, sequential, concurrent}));
}

// Under an open-file limit too low for its agents a round never starts: sockets failing
// mid-run would read as node faults.
TEST_F(RunFlow, ARoundTheOpenFileLimitCannotServeIsRefusedBeforeItStarts) {
  api->validationStream().events(planRunEvents(PlanRun{}));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 140;  // four agents need 6 each plus 128
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  runValidation();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_EQ(stateOf(FlowAction::runValidation), ActionState::failed);
  EXPECT_TRUE(record->streamBisectionOrders.isEmpty()) << "no validation stream was opened";
  ASSERT_FALSE(newEvents().isEmpty());
  EXPECT_TRUE(newEvents().last().startsWith(QStringLiteral("Validation not started: 4 agents may need up to 152 open files")))
      << newEvents().last().toStdString();

  runValidation();  // with the limit back, the same round runs
  EXPECT_EQ(record->streamBisectionOrders.size(), 1);
}

TEST_F(RunFlow, APassingRunOfFourNodesUnlocksTheReport) {
  api->setupNfsScript().answer(Json::parse(R"({"success": true, "server_ip": "10.0.0.1", "export_path": "/mnt/shared",
      "clients": [{"hostname": "10.0.0.2", "mounted": true}, {"hostname": "10.0.0.3", "mounted": false, "error": "timeout"},
                  {"mounted": false}]})"));
  api->validationStream().events(planRunEvents(PlanRun{}));
  api->summaryMetricsScript().answer(Json{{"fp16_tflops", 1234.5}, {"hbm_bw_gbps", 0}, {"nccl_bw_gbps", "fast"}});
  const qint64 tappedAt = clock.now().count();
  runValidation();

  const QStringList events = newEvents();
  EXPECT_EQ(events.mid(0, 6),
            QStringList({"[1/2] Setting up NFS shared storage...", "NFS ready: server=10.0.0.1, export=/mnt/shared",
                         "  10.0.0.2 — mounted", "  10.0.0.3 — MOUNT FAILED: timeout",
                         "  ? — MOUNT FAILED: unknown error", "[2/2] Running validation with on-demand sync..."}));
  EXPECT_EQ(timeOf(events.first()), tappedAt + 500);
  EXPECT_EQ(events.last(), QStringLiteral("Validation completed successfully (168/168 checks)."));
  EXPECT_TRUE(events.contains(QStringLiteral("Cluster Health Check (104 checks)")));
  EXPECT_TRUE(events.contains(QStringLiteral("health.1.1 on gpu-node-01 PASSED")));

  EXPECT_EQ(stateOf(FlowAction::runValidation), ActionState::completed);
  EXPECT_EQ(stateOf(FlowAction::generateReport), ActionState::available);
  EXPECT_EQ(stateOf(FlowAction::contactSupport), ActionState::locked);
  EXPECT_TRUE(state->isActionEnabled(FlowAction::runValidation));  // can be run again
  EXPECT_EQ(page().checkResults.size(), 168);
  EXPECT_TRUE(page().issues.isEmpty());
  EXPECT_FALSE(page().runStatusText);
  EXPECT_EQ(page().sessionStatus, QStringLiteral("ACTIVE"));
  EXPECT_EQ(page().overallProgress, 1.0);
  EXPECT_EQ(page().memoryTotalGb, 640.0);  // from the inventory
  EXPECT_EQ(page().fp16Tflops, 1234.5);    // the cloud's summary replaces a positive number only
  EXPECT_EQ(page().hbmBandwidthGbps, 0.0);
  EXPECT_EQ(page().ncclBwGbps, 0.0);
  for (const TimelineStep& step : page().timelineSteps) EXPECT_EQ(step.status, QStringLiteral("pass")) << step.id.toStdString();
  EXPECT_EQ(record->streams, (QList<std::pair<int, QString>>{{1, state->sessionLabel()}}));
  EXPECT_EQ(record->count(QStringLiteral("clearSuggestions")), 0);
  EXPECT_EQ(record->count(QStringLiteral("getSuggestions")), 0);
}

TEST_F(RunFlow, AFailedRunRaisesTheRoundAndMatchesSuggestionsToTheCompletionIssues) {
  api->validationStream().events(planRunEvents(PlanRun{.nodes = 4, .failures = {{"health.1.3", {2}}, {"stress.memory", {1, 4}}}}));
  api->suggestionsScript()
      .answer(Json::array())
      .answer(Json::parse(R"([{"test_id": "health.1.3", "node_id": "gpu-node-02", "suggestion": "Reseat the GPU"},
                              {"test_id": "stress.memory", "suggestion": "Run a DIMM test"}])"));
  runValidation();

  EXPECT_EQ(newEvents().last(), QStringLiteral("Validation failed after 168/168 checks. AI Resolution Cards updated."));
  EXPECT_EQ(stateOf(FlowAction::runValidation), ActionState::failed);
  EXPECT_EQ(stateOf(FlowAction::contactSupport), ActionState::available);
  EXPECT_EQ(stateOf(FlowAction::generateReport), ActionState::locked);
  EXPECT_EQ(page().round, 2);
  EXPECT_TRUE(page().showSupportPrompt);
  ASSERT_EQ(page().issues.size(), 3);
  EXPECT_EQ(page().issues[0].id, QStringLiteral("ISS-health.1.3-gpu-node-02"));
  EXPECT_EQ(page().issues[0].error, QStringLiteral("health.1.3 broke on gpu-node-02"));
  EXPECT_EQ(page().issues[2].id, QStringLiteral("ISS-stress.memory-gpu-node-04"));
  pass(Millis(5000));
  EXPECT_FALSE(page().suggestionsLoading);
  EXPECT_EQ(page().issues[0].suggestion, QStringLiteral("Reseat the GPU"));
  EXPECT_EQ(page().issues[1].suggestion, QStringLiteral("Run a DIMM test"));
  EXPECT_EQ(page().issues[2].suggestion, QStringLiteral("Run a DIMM test"));
  // One loop for the whole round: the empty answer, then the match 2 s later.
  ASSERT_EQ(record->suggestionRequestTimes.size(), 2);
  EXPECT_EQ(record->suggestionRequestTimes[1] - record->suggestionRequestTimes[0], 2000);

  // The next round clears the cloud's old suggestions and starts from a clean slate.
  state->toggleIssueExpanded(page().issues[0].id);
  api->validationStream().clear();
  api->validationStream().then([this] {
    EXPECT_TRUE(page().issues.isEmpty());
    EXPECT_TRUE(page().expandedIssueIds.isEmpty());
  });
  runValidation();
  EXPECT_EQ(record->count(QStringLiteral("clearSuggestions")), 1);
  EXPECT_EQ(record->streams.last().first, 2);
}

TEST_F(RunFlow, TheSuggestionLoopGivesUpAfterSixtyAttemptsAndANewRoundEndsAnOldLoop) {
  const auto events = planRunEvents(PlanRun{.nodes = 2, .failures = {{"health.1.1", {1}}}});
  api->validationStream().events(events);
  api->summaryMetricsScript().fail(CloudException(QStringLiteral("HTTP 503"), 503));
  runValidation();
  const double fp16 = page().fp16Tflops;
  EXPECT_GT(fp16, 0.0);  // the failed summary changed nothing
  pass(Millis(10000));
  EXPECT_GE(record->suggestionRequestTimes.size(), 5);

  // Round 2 fails again: its loop replaces round 1's, which stops at its next wake-up.
  qsizetype earlier = -1;
  api->validationStream().clear();
  api->validationStream().then([&] { earlier = record->suggestionRequestTimes.size(); }).events(events);
  runValidation();
  ASSERT_GE(earlier, 5);
  pass(Millis(200000));
  const QList<qint64> times = record->suggestionRequestTimes.mid(earlier);
  ASSERT_EQ(times.size(), 60);
  for (qsizetype k = 1; k < times.size(); ++k) EXPECT_EQ(times[k] - times[k - 1], 2000) << k;
  EXPECT_FALSE(page().suggestionsLoading);
  EXPECT_EQ(page().fp16Tflops, fp16);
}

TEST_F(RunFlow, ARunThatEndsEarlyKeepsItsResultsAndIssuesAndItsReportSaysIncomplete) {
  api->suggestionsScript().answer(Json::parse(R"([{"test_id": "health.1.3", "suggestion": "s"}])"));
  const auto failing = planRunEvents(PlanRun{.nodes = 4, .failures = {{"health.1.3", {2}}}});
  // Cut inside R2: R1 has its (failed) result, R2 has started and two checks answered.
  const std::vector<ValidationEvent> head(failing.begin(), stepStartOf(failing, "R2") + 3);
  const std::vector<ValidationEvent> rest(failing.begin() + qsizetype(head.size()), failing.end());
  const std::vector<ValidationEvent> whole = test::withoutCompletion(failing);
  const QString timeout = errorText(TimeoutError(std::chrono::seconds(660)));
  const QString headSteps = QStringLiteral("Steps run: R1, R2 (interrupted). Not run: R3, R4, R5.");
  const QString headReport =
      QStringLiteral("- R1 Cluster Health Check: FAILED\n- R2 Full Cluster Inference: interrupted\n\n"
                     "### Steps not run\n\n- R3 Full Cluster Training\n");
  const struct {
    const char* name;
    std::function<void(test::StreamScript&)> script;
    int results;
    std::optional<QString> endLine;  // written before the INCOMPLETE line
    ActionState runState;
    RunEndCause cause;
    QString reason;
    QString steps;
    QString reportSteps;
  } table[] = {
      {"no completion event", [&](test::StreamScript& s) { s.events(whole); }, checkResultsIn(whole),
       QStringLiteral("Validation run ended without completion event."), ActionState::failed,
       RunEndCause::noCompletion, QStringLiteral("the validation stream ended without a completion event"),
       QStringLiteral("Steps run: R1, R2, R3, R4, R5. Not run: none."),
       QStringLiteral("- R5 Network Stress (Burn-in): PASSED\n\n### Steps not run\n\n- none\n")},
      {"stream error",
       [&](test::StreamScript& s) { s.events(head).fail(CloudException(QStringLiteral("stream lost"), 502)); },
       checkResultsIn(head), QStringLiteral("Validation run error: CloudException: stream lost"), ActionState::failed,
       RunEndCause::streamError, QStringLiteral("the validation stream failed: CloudException: stream lost"),
       headSteps, headReport},
      {"deadline", [&](test::StreamScript& s) { s.events(head).fail(TimeoutError(std::chrono::seconds(660))); },
       checkResultsIn(head), QStringLiteral("Validation run error: ") + timeout, ActionState::failed,
       RunEndCause::deadline, QStringLiteral("a wait passed its deadline: ") + timeout, headSteps, headReport},
      {"stopped", [&](test::StreamScript& s) { s.events(head).then([this] { state->stopRun(); }).events(rest); },
       checkResultsIn(head), std::nullopt, ActionState::available, RunEndCause::stopped,
       QStringLiteral("stopped by the operator"), headSteps, headReport},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // A passing run first: the report it unlocked must not stay open for an incomplete run.
    api->validationStream().clear();
    api->validationStream().events(planRunEvents(PlanRun{}));
    runValidation();
    ASSERT_EQ(stateOf(FlowAction::generateReport), ActionState::available);

    api->validationStream().clear();
    row.script(api->validationStream());
    runValidation();
    const QString incomplete = QStringLiteral("INCOMPLETE — not certified: ") + row.reason + QStringLiteral(". ") + row.steps;
    const QStringList lines = newEvents();
    EXPECT_EQ(lines.last(), incomplete);
    if (row.endLine) EXPECT_EQ(lines.value(lines.size() - 2), *row.endLine);
    EXPECT_EQ(stateOf(FlowAction::runValidation), row.runState);
    EXPECT_FALSE(state->isActionEnabled(FlowAction::generateReport));
    EXPECT_FALSE(page().runStatusText);
    EXPECT_EQ(page().round, 1);

    // What the run produced stays on the page.
    EXPECT_EQ(page().checkResults.size(), row.results);
    ASSERT_EQ(page().issues.size(), 1);
    EXPECT_EQ(page().issues[0].id, QStringLiteral("ISS-health.1.3-gpu-node-02"));
    EXPECT_EQ(page().issues[0].suggestion, QStringLiteral("s"));

    ASSERT_TRUE(page().incompleteRun);
    EXPECT_EQ(page().incompleteRun->end.cause, row.cause);
    const QString report = buildLocalReportMarkdown(reportInputsOf(page()), QDate(2024, 3, 7));
    EXPECT_TRUE(report.contains(QStringLiteral("Overall validation status: **INCOMPLETE — not certified**.")));
    EXPECT_TRUE(report.contains(QStringLiteral("**Why the run ended:** ") + row.reason + u'.'));
    EXPECT_TRUE(report.contains(row.reportSteps)) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("| health.1.3 broke on gpu-node-02 | gpu-node-02 | High |")));
  }
}

TEST_F(RunFlow, StopDuringSharedStorageSetupThenStartRunsOneValidationWithNothingOfTheFirstRun) {
  const std::shared_ptr<test::Gate> latch =
      api->setupNfsScript().hold(Json{{"success", true}, {"server_ip", "10.9.9.9"}, {"export_path", "/stale"}});
  api->setupNfsScript().answer(Json{{"success", true}, {"server_ip", "10.0.0.1"}, {"export_path", "/mnt/shared"}});
  const auto events = planRunEvents(PlanRun{});
  // The first run's setup answers while the second run is mid-stream.
  api->validationStream()
      .events({events.begin(), events.begin() + 50})
      .then([&] { latch->open(); })
      .wait(Millis(3000))
      .events({events.begin() + 50, events.end()});

  QCoro::Task<> first = state->handleActionTap(FlowAction::runValidation);
  pass(Millis(1000));
  ASSERT_EQ(record->count(QStringLiteral("setupNfs")), 1);
  ASSERT_FALSE(latch->isOpen());
  state->stopRun();
  EXPECT_EQ(stateOf(FlowAction::runValidation), ActionState::available);
  EXPECT_EQ(newEvents().last(), QStringLiteral("INCOMPLETE — not certified: stopped by the operator. Steps run: none. "
                                               "Not run: R1, R2, R3, R4, R5."));

  const qsizetype beforeSecond = newEvents().size();
  runValidation();
  test::await(std::move(first));  // the first run's flow has ended on its own
  ASSERT_TRUE(latch->isOpen());

  EXPECT_EQ(record->streams.size(), 1);
  EXPECT_EQ(record->count(QStringLiteral("setupNfs")), 2);
  const QStringList second = newEvents().mid(beforeSecond);
  EXPECT_EQ(second.mid(0, 3), QStringList({"[1/2] Setting up NFS shared storage...",
                                           "NFS ready: server=10.0.0.1, export=/mnt/shared",
                                           "[2/2] Running validation with on-demand sync..."}));
  EXPECT_EQ(second.count(QStringLiteral("[2/2] Running validation with on-demand sync...")), 1);
  EXPECT_EQ(second.count(QStringLiteral("health.1.1 on gpu-node-01 PASSED")), 1);
  for (const QString& line : second) EXPECT_FALSE(line.contains(QStringLiteral("10.9.9.9"))) << line.toStdString();
  EXPECT_EQ(second.last(), QStringLiteral("Validation completed successfully (168/168 checks)."));
  EXPECT_EQ(stateOf(FlowAction::runValidation), ActionState::completed);
  EXPECT_EQ(page().checkResults.size(), 168);
  EXPECT_FALSE(page().incompleteRun);
}

TEST_F(RunFlow, StopDuringAModelSyncEndsTheRunBeforeTheTransferAndTheStep) {
  const auto events = planRunEvents(PlanRun{});
  const auto r2 = stepStartOf(events, "R2");
  const std::shared_ptr<test::Gate> sync =
      api->syncModelsScript().hold(Json{{"success", true}, {"models", Json::array()}});
  api->validationStream().events({events.begin(), r2}).beforeStep(planStep("R2")).events({r2, events.end()});

  QCoro::Task<> run = state->handleActionTap(FlowAction::runValidation);
  pass(Millis(2000));
  ASSERT_EQ(record->count(QStringLiteral("syncModelsToCloud")), 1);
  ASSERT_EQ(page().runStatusText, QStringLiteral("Syncing models for R2..."));
  state->stopRun();
  const quint64 linesAtStop = state->eventsAppended();
  EXPECT_EQ(stateOf(FlowAction::runValidation), ActionState::available);
  EXPECT_EQ(newEvents().last(), QStringLiteral("INCOMPLETE — not certified: stopped by the operator. Steps run: R1. "
                                               "Not run: R2, R3, R4, R5."));

  sync->open();
  test::await(std::move(run));
  EXPECT_EQ(record->count(QStringLiteral("transferModels")), 0);
  // The stream was dropped at R2's start: no check of R2 ran.
  EXPECT_EQ(record->streamEventsYielded, int(r2 - events.begin()) + 1);
  EXPECT_EQ(state->eventsAppended(), linesAtStop);
  EXPECT_FALSE(page().runStatusText);
  EXPECT_EQ(page().checkResults.size(), checkResultsIn({events.begin(), r2}));
}

TEST_F(RunFlow, StopWhilePausedLeavesTheWaitAndEndsTheRoundWithoutCompletion) {
  const auto events = planRunEvents(PlanRun{});
  api->validationStream()
      .events({events.begin(), events.begin() + 3})
      .then([this] {
        state->togglePause();
        at(Millis(9000), [this] { state->stopRun(); });
      })
      .events({events.begin() + 3, events.end()});
  runValidation();

  // The fourth event was yielded but never taken: the pause held it, Stop dropped it.
  EXPECT_EQ(record->streamEventsYielded, 4);
  EXPECT_EQ(newEvents().last(), QStringLiteral("INCOMPLETE — not certified: stopped by the operator. Steps run: "
                                               "none. Not run: R1, R2, R3, R4, R5."));
  EXPECT_EQ(newEvents().value(newEvents().size() - 2), events[2].message);
  EXPECT_FALSE(newEvents().contains(events[3].message));
  EXPECT_EQ(stateOf(FlowAction::runValidation), ActionState::available);
  EXPECT_FALSE(page().runPaused);
  EXPECT_FALSE(page().pauseStartedAt);
  EXPECT_EQ(page().pausedTotal, Millis(0));
  EXPECT_FALSE(page().runStartedAt);
  EXPECT_EQ(page().runElapsed, Millis(0));
  EXPECT_FALSE(page().runStatusText);
  for (const TimelineStep& step : page().timelineSteps) {
    EXPECT_EQ(step.status, QStringLiteral("pending"));
    EXPECT_FALSE(step.startTime);
  }
  EXPECT_EQ(record->cancelledSessions, QStringList({state->sessionLabel()}));
  EXPECT_EQ(record->count(QStringLiteral("stopContainers")), 1);
  EXPECT_FALSE(state->heartbeatRunning());

  pass(Millis(5000));  // the ticker is gone with the round
  EXPECT_EQ(page().runElapsed, Millis(0));
  state->stopRun();  // a late tap after the round changes nothing
  EXPECT_EQ(record->count(QStringLiteral("stopContainers")), 1);
}

TEST_F(RunFlow, ElapsedTimeLeavesOutPausesAndThePauseHoldsTheStream) {
  const auto events = planRunEvents(PlanRun{.nodes = 1});
  Millis elapsedAtPause{-1}, elapsedBeforeResume{-1}, elapsedAtEnd{-1};
  qint64 pausedAt = -1, startedAt = -1, endedAt = -1;
  int handledWhilePaused = -1;
  api->validationStream()
      .then([&] { startedAt = clock.now().count(); })
      .events({events.begin(), events.begin() + 5})
      .wait(Millis(3500))
      .then([&] {
        pausedAt = clock.now().count();
        elapsedAtPause = page().runElapsed;
        state->togglePause();
        const quint64 before = state->eventsAppended();
        at(Millis(5000), [&, before] {
          elapsedBeforeResume = page().runElapsed;
          handledWhilePaused = int(state->eventsAppended() - before);
          state->togglePause();
        });
      })
      .events({events.begin() + 5, events.end() - 1})
      .wait(Millis(2000))
      .then([&] {
        endedAt = clock.now().count();
        elapsedAtEnd = page().runElapsed;
      })
      .event(events.back());
  runValidation();

  ASSERT_GE(startedAt, 0);
  EXPECT_EQ(stateOf(FlowAction::runValidation), ActionState::completed);
  EXPECT_EQ(handledWhilePaused, 0);
  EXPECT_EQ(page().pausedTotal, Millis(5000));
  EXPECT_FALSE(page().pauseStartedAt);
  EXPECT_EQ(elapsedBeforeResume, elapsedAtPause);  // frozen while paused
  // The ticker refreshes once a second: the value trails the true running time by < 1 s.
  const qint64 running = endedAt - startedAt - 5000;
  EXPECT_LE(elapsedAtEnd.count(), running);
  EXPECT_GT(elapsedAtEnd.count(), running - 1000);
  EXPECT_GT(elapsedAtPause.count(), pausedAt - startedAt - 1000);
}

TEST_F(RunFlow, SharedStorageOutcomesAndTheSyncBeforeSteps) {
  state->setSshInputs({{}, {}, {}, {}, QStringLiteral(" ~/models ")});
  const QString home = qEnvironmentVariable("HOME");
  const struct {
    std::function<void()> script;
    QString line;
    std::optional<QString> transferTarget;
  } table[] = {
      {[&] {
         api->setupNfsScript().answer(Json{{"success", true}, {"server_ip", "10.0.0.3"}, {"export_path", "/x"}});
       },
       QStringLiteral("NFS ready: server=10.0.0.3, export=/x"), QStringLiteral("10.0.0.3")},
      {[&] {
         api->setupNfsScript().answer(Json{{"success", false}, {"error", "no free disk"}});
       },
       QStringLiteral("NFS setup failed (no free disk). Models will be SCP'd to all nodes individually."),
       std::nullopt},
      {[&] {
         api->setupNfsScript().answer(Json{{"success", false}});
       },
       QStringLiteral("NFS setup failed. Models will be SCP'd to all nodes individually."), std::nullopt},
      {[&] { api->setupNfsScript().fail(StateError(QStringLiteral("No cluster IPs. Call submitClusterIps first."))); },
       QStringLiteral("NFS setup error (Bad state: No cluster IPs. Call submitClusterIps first.). Models will be "
                      "SCP'd to all nodes."),
       std::nullopt},
  };
  std::optional<QString> statusDuringR2;
  api->validationStream().beforeStep(planStep("R1")).beforeStep(planStep("R2")).then([&] {
    statusDuringR2 = page().runStatusText;
  });
  for (const auto& row : table) {
    row.script();
    record->transferTargets.clear();
    const quint64 before = state->eventsAppended();
    runValidation();
    const QStringList events = newEvents().mid(qsizetype(newEvents().size() - (state->eventsAppended() - before)));
    EXPECT_EQ(events.value(1), row.line);
    EXPECT_EQ(
        events.mid(events.size() - 6),
        QStringList({"Syncing container images before R2...", "Container images deployed to nodes.",
                     "Syncing models for R2: llama2_70b, llama31_8b, mixtral_8x7b...",
                     "Transferring models for R2 to nodes...", "Validation run ended without completion event.",
                     "INCOMPLETE — not certified: the validation stream ended without a completion event. Steps run: "
                     "none. Not run: R1, R2, R3, R4, R5."}));
    ASSERT_EQ(record->transferTargets.size(), 1);
    EXPECT_EQ(record->transferTargets[0], row.transferTarget);
    EXPECT_EQ(statusDuringR2, QStringLiteral("[2/2] Running R2: Full Cluster Inference..."));
  }
  EXPECT_EQ(record->modelRoots.value(0), home + QStringLiteral("/models"));
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

using RunFlowAfterStop = test::DashboardFixture;

TEST_F(RunFlowAfterStop, TheHeartbeatEndsWithStopAndRestartsWithTheNextRound) {
  ASSERT_TRUE(state->heartbeatRunning());  // since the wizard submitted the list
  api->validationStream().wait(Millis(5000)).events(test::planRunEvents(test::PlanRun{.nodes = 1}));
  QCoro::Task<> first = state->handleActionTap(FlowAction::runValidation);
  pass(Millis(1000));
  state->stopRun();
  test::await(std::move(first));
  EXPECT_FALSE(state->heartbeatRunning());
  const qsizetype beats = record->heartbeats.size();
  pass(Millis(90000));
  EXPECT_EQ(record->heartbeats.size(), beats);

  api->validationStream().clear();
  api->validationStream().events(test::planRunEvents(test::PlanRun{.nodes = 1}));
  runValidation();
  EXPECT_TRUE(state->heartbeatRunning());
  ASSERT_EQ(record->heartbeats.size(), beats + 1);
  // The beat of the new round comes before its stream, for the session it runs in.
  EXPECT_LT(record->calls.lastIndexOf(QStringLiteral("heartbeat")),
            record->calls.lastIndexOf(QStringLiteral("runValidationStream")));
  EXPECT_EQ(record->heartbeats.last(), state->sessionLabel());
  pass(Millis(30000));
  EXPECT_GE(record->heartbeats.size(), beats + 2);  // and on with the period
}

TEST_F(RunFlowAfterStop, AnIsolatedNodeIsFaultyItsAbortedPeersAffectedAndSuggestionsSurviveTheCompletion) {
  const QString multi = QStringLiteral("inference.llama2_70b.multi_node");
  const auto events = test::planRunEvents(test::PlanRun{.nodes = 4, .multiNodeFaults = {{multi, 2}}});
  const auto r3 = std::find_if(events.begin(), events.end(), [](const ValidationEvent& e) {
    return e.type == QLatin1String("step_start") && e.stepId == QLatin1String("R3");
  });
  // The one suggestion arrives while R3 runs; the completion's issues must not drop it.
  api->suggestionsScript()
      .answer(Json::array())
      .answer(Json::parse(
          R"([{"test_id": "inference.llama2_70b.multi_node", "node_id": "gpu-node-02", "suggestion": "Reset GPU 3"}])"))
      .answer(Json::array());
  api->validationStream().events({events.begin(), r3}).wait(Millis(5000)).events({r3, events.end()});
  runValidation();

  ASSERT_EQ(page().issues.size(), 4);
  const QString ownIssue = QStringLiteral("ISS-") + multi + QStringLiteral("-gpu-node-02");
  const auto own = std::find_if(page().issues.begin(), page().issues.end(),
                                [&](const ResolutionIssue& i) { return i.id == ownIssue; });
  ASSERT_NE(own, page().issues.end());
  EXPECT_EQ(own->suggestion, QStringLiteral("Reset GPU 3"));

  const QHash<QString, NodeHealth> health = nodeHealth(page());
  EXPECT_EQ(health.value(test::nodeId(2)).verdict, NodeVerdict::faulty);
  for (int n : {1, 3, 4}) {
    EXPECT_EQ(health.value(test::nodeId(n)).verdict, NodeVerdict::affected) << n;
    EXPECT_EQ(health.value(test::nodeId(n)).causes, QStringList{test::nodeId(2)}) << n;
  }
  EXPECT_EQ(page().timelineSteps[1].status, QStringLiteral("fail"));
  EXPECT_EQ(page().timelineSteps[1].outcome, QStringLiteral("Isolated gpu-node-02 (") + multi + u')');
  EXPECT_EQ(page().timelineSteps[2].status, QStringLiteral("pass"));

  // The next round starts without the old findings.
  api->validationStream().clear();
  api->validationStream().then([this] { EXPECT_TRUE(page().bisections.isEmpty()); });
  runValidation();
}

}  // namespace
}  // namespace orvane
