#include "common/errors.h"
#include "dashboard_fixture.h"
#include "history/history_database.h"
#include "history/history_location.h"
#include "workflow/report/report_markdown.h"
#include "workflow/actions/support_mail.h"

namespace orvane {
namespace {

using test::await;
using test::IpDialogTap;
using test::resultMap;

using ActionHandlers = test::DashboardFixture;

AgentCard card(const char* name, int skills) {
  AgentCard c;
  c.name = QString::fromUtf8(name);
  c.skills.resize(size_t(skills));
  return c;
}

Json nodes(std::initializer_list<Json> entries) {
  Json list = Json::array();
  for (const Json& entry : entries) list.push_back(entry);
  return list;
}

TEST_F(ActionHandlers, ANewListWhileAgentsRunRetriesSshOnTheScheduleAndAsksForARedeploy) {
  platform.queueFile(test::chosenText(QStringLiteral("new.txt"), "h1\nh2\n"));
  platform.queueIpDialog({IpDialogTap::chooseFile, IpDialogTap::upload});
  api->testNodesScript().answer(
      resultMap(false, nodes({{{"hostname", "h1"}, {"status", "reachable"}},
                              {{"hostname", "h2"}, {"status", "unreachable"}, {"error", "timeout"}},
                              {{"status", "unreachable"}}})));
  const qint64 tappedAt = clock.now().count();
  tap(FlowAction::uploadIpList);

  EXPECT_EQ(newEvents(),
            QStringList(
                {"IP list uploaded: new.txt (2 IPs).", "Submitting IPs to Helvo Cloud...",
                 "Cluster IPs submitted. Testing SSH connectivity (direct)...",
                 "SSH check attempt 1/6 failed, retrying in 5s...", "SSH check attempt 2/6 failed, retrying in 10s...",
                 "SSH check attempt 3/6 failed, retrying in 20s...", "SSH check attempt 4/6 failed, retrying in 40s...",
                 "SSH check attempt 5/6 failed, retrying in 60s...", "  h1: reachable", "  h2: UNREACHABLE (timeout)",
                 "  ?: UNREACHABLE", "SSH connectivity test failed after 6 attempts. Fix unreachable IPs and retry."}));
  QList<qint64> retriesAt;
  for (const auto& [ms, line] : timedEvents)
    if (line.startsWith(QStringLiteral("SSH check attempt"))) retriesAt << (ms - tappedAt) / 1000;
  EXPECT_EQ(retriesAt, QList<qint64>({0, 5, 15, 35, 75}));
  EXPECT_EQ(timeOf(newEvents().last()) - tappedAt, 135000);
  EXPECT_EQ(record->count(QStringLiteral("testNodes")), 1 + 6);  // the wizard's one, then six

  // The topology shows the new hosts even though the test failed.
  EXPECT_EQ(page().ipListHosts, QStringList({"h1", "h2"}));
  EXPECT_EQ(page().ipListFileName, QStringLiteral("new.txt"));
  EXPECT_TRUE(page().agentsNeedRedeploy);
  EXPECT_EQ(stateOf(FlowAction::uploadIpList), ActionState::failed);
  EXPECT_EQ(record->submittedHosts, QStringList({"h1", "h2"}));
  EXPECT_EQ(state->resolveNodeIp(QStringLiteral("gpu-node-02")), QStringLiteral("h2"));
}

TEST_F(ActionHandlers, AListThatBecomesReachableCompletesAndReopensDeploy) {
  platform.queueFile(test::chosenText(QStringLiteral("new.txt"), "h1\n"));
  platform.queueIpDialog({IpDialogTap::upload, IpDialogTap::chooseFile, IpDialogTap::upload});
  api->testNodesScript()
      .answer(resultMap(false, nodes({})))
      .answer(resultMap(true, nodes({{{"hostname", "h1"}, {"status", "reachable"}}})));
  tap(FlowAction::uploadIpList);
  EXPECT_EQ(platform.ipDialogErrors.value(0), QStringLiteral("Please choose a file first."));
  const QStringList events = newEvents();
  EXPECT_EQ(events.mid(events.size() - 4),
            QStringList({"SSH check attempt 1/6 failed, retrying in 5s...", "  h1: reachable",
                         "All IPs reachable via SSH.", "Upload IP List File completed."}));
  EXPECT_EQ(timeOf(events.last()) - timeOf(QStringLiteral("All IPs reachable via SSH.")), 500);
  EXPECT_EQ(stateOf(FlowAction::uploadIpList), ActionState::completed);
  EXPECT_EQ(stateOf(FlowAction::deployAgents), ActionState::available);  // was completed
}

TEST_F(ActionHandlers, AListWithoutHostsOnlyFetchesTheFirstStepConfig) {
  platform.queueFile(test::chosenText(QStringLiteral("none.txt"), "# no hosts yet\n"));
  platform.queueIpDialog({IpDialogTap::chooseFile, IpDialogTap::upload});
  tap(FlowAction::uploadIpList);
  EXPECT_EQ(newEvents(), QStringList({"IP list uploaded: none.txt.", "Initial step config received: 3 checks.",
                                      "Upload IP List File completed."}));
  EXPECT_EQ(record->stepConfigRequests.last(), state->sessionLabel() + QStringLiteral("|health.1"));
  EXPECT_EQ(record->count(QStringLiteral("testNodes")), 1);  // the wizard's only

  platform.queueFile(test::chosenText(QStringLiteral("none.txt"), "\n"));
  platform.queueIpDialog({IpDialogTap::chooseFile, IpDialogTap::upload});
  api->stepConfigScript().fail(CloudException(QStringLiteral("HTTP 500"), 500));
  tap(FlowAction::uploadIpList);
  EXPECT_EQ(newEvents().last(), QStringLiteral("Upload error: CloudException: HTTP 500"));
  EXPECT_EQ(stateOf(FlowAction::uploadIpList), ActionState::failed);

  api->submitClusterIpsScript().fail(CloudException(QStringLiteral("refused")));
  platform.queueFile(test::chosenText(QStringLiteral("one.txt"), "h9\n"));
  platform.queueIpDialog({IpDialogTap::chooseFile, IpDialogTap::upload});
  tap(FlowAction::uploadIpList);
  EXPECT_EQ(newEvents().last(), QStringLiteral("SSH connectivity test error: CloudException: refused"));
  EXPECT_EQ(stateOf(FlowAction::uploadIpList), ActionState::failed);
}

TEST_F(ActionHandlers, ACancelledDialogChangesNothing) {
  const PageData before = page();
  platform.queueIpDialog({IpDialogTap::upload, IpDialogTap::cancel});
  tap(FlowAction::uploadIpList);
  tap(FlowAction::uploadIpList);  // closed with a tap outside
  EXPECT_EQ(platform.ipDialogsShown, 2);
  EXPECT_TRUE(newEvents().isEmpty());
  EXPECT_EQ(page().ipListHosts, before.ipListHosts);
  EXPECT_EQ(stateOf(FlowAction::uploadIpList), ActionState::completed);
}

TEST_F(ActionHandlers, DeployReportsEachNodeAndFailsWithoutASuccessFlag) {
  const struct {
    std::function<void()> script;
    QStringList events;
    ActionState outcome;
  } table[] = {
      {[&] {
         api->deployAgentsScript().answer(
             resultMap(true, nodes({{{"hostname", "h1"}, {"deployed", true}}, {{"deployed", true}}})));
       },
       {"  Deploy h1: verified", "  Deploy ?: verified",
        "Agents deployed. Containers and models will sync when validation starts.", "Deploy Agents completed."},
       ActionState::completed},
      {[&] {
         api->deployAgentsScript().answer(
             Json{{"nodes", nodes({{{"hostname", "h1"}, {"deployed", false}, {"error", "scp: denied"}},
                                   {{"hostname", "h2"}, {"deployed", false}, {"error", ""}}})}});
       },
       {"  Deploy h1: FAILED (scp: denied)", "  Deploy h2: FAILED", "Agent deployment verification failed."},
       ActionState::failed},
      {[&] {
         api->deployAgentsScript().fail(StateError(QStringLiteral("No cluster IPs. Call submitClusterIps first.")));
       },
       {"Deploy agents failed: Bad state: No cluster IPs. Call submitClusterIps first."},
       ActionState::failed},
  };
  for (const auto& row : table) {
    row.script();
    const quint64 before = state->eventsAppended();
    tap(FlowAction::deployAgents);
    EXPECT_EQ(newEvents().mid(newEvents().size() - qsizetype(state->eventsAppended() - before)), row.events);
    EXPECT_EQ(stateOf(FlowAction::deployAgents), row.outcome);
  }
}

TEST_F(ActionHandlers, StartReportsDetailsDiscoveryAndEachKindOfFailure) {
  const struct {
    std::function<void()> script;
    QStringList events;
    ActionState outcome;
  } table[] = {
      {[&] {
         api->startAgentsScript().answer(
             resultMap(true, nodes({{{"hostname", "h1"}, {"started", true}, {"tunnel_error", "port busy"}},
                                    {{"hostname", "h2"}, {"started", true}}})));
         api->discoverWorkersScript().answer({card("agent-h1", 4), card("agent-h2", 3)});
       },
       {"  Start h1: running (SSH tunnel fallback: port busy)", "  Start h2: running",
        "A2A discovery: 2 worker agent(s) found.", "  -> agent-h1 (4 skills)", "  -> agent-h2 (3 skills)",
        "Start Agents completed."},
       ActionState::completed},
      {[&] {
         api->startAgentsScript().answer(
             resultMap(false, nodes({{{"hostname", "h1"}, {"started", false}, {"error", "health timeout"}},
                                     {{"hostname", "h2"}, {"started", false}, {"error", "no binary"}},
                                     {{"hostname", "h3"}}})));
       },
       {"  Start h1: FAILED (health timeout)", "  Start h2: FAILED (no binary)", "  Start h3: FAILED",
        "Some agents failed to start: h1: health timeout"},
       ActionState::failed},
      {[&] { api->startAgentsScript().answer(resultMap(false, nodes({}))); },
       {"Some agents failed to start."},
       ActionState::failed},
      {[&] {
         api->startAgentsScript().answer(resultMap(true, nodes({})));
         api->discoverWorkersScript().fail(A2aException(QStringLiteral("no agent answered")));
       },
       {"A2A discovery failed: A2aException: no agent answered"},
       ActionState::failed},
      {[&] { api->startAgentsScript().fail(TimeoutError(std::chrono::seconds(90))); },
       {"Start agents failed: TimeoutException after 0:01:30.000000: Future not completed"},
       ActionState::failed},
  };
  for (const auto& row : table) {
    row.script();
    const quint64 before = state->eventsAppended();
    tap(FlowAction::startAgents);
    EXPECT_EQ(newEvents().mid(newEvents().size() - qsizetype(state->eventsAppended() - before)), row.events);
    EXPECT_EQ(stateOf(FlowAction::startAgents), row.outcome);
  }
}

TEST_F(ActionHandlers, RedeployStopsAfterAFailedDeployAndClearsTheFlagOnceAgentsRun) {
  platform.queueFile(test::chosenText(QStringLiteral("new.txt"), "h1\n"));
  platform.queueIpDialog({IpDialogTap::chooseFile, IpDialogTap::upload});
  tap(FlowAction::uploadIpList);
  ASSERT_TRUE(page().agentsNeedRedeploy);
  const int starts = record->count(QStringLiteral("startAgents"));

  api->deployAgentsScript().answer(resultMap(false, nodes({})));
  await(state->redeployAgents());
  EXPECT_EQ(stateOf(FlowAction::deployAgents), ActionState::failed);
  EXPECT_EQ(stateOf(FlowAction::startAgents), ActionState::available);
  EXPECT_EQ(record->count(QStringLiteral("startAgents")), starts);
  EXPECT_TRUE(page().agentsNeedRedeploy);

  api->deployAgentsScript().answer(resultMap(true, nodes({})));
  await(state->redeployAgents());
  EXPECT_EQ(record->count(QStringLiteral("startAgents")), starts + 1);
  EXPECT_EQ(stateOf(FlowAction::startAgents), ActionState::completed);
  EXPECT_FALSE(page().agentsNeedRedeploy);
  EXPECT_EQ(newEvents().last(), QStringLiteral("Start Agents completed."));
}

TEST_F(ActionHandlers, ContactSupportWorksInEveryStateAndHidesThePrompt) {
  const QString address = supportEmailAddress();
  const auto expectMail = [&](const char* when) {
    const QString link = supportMailLink(
        address, {state->sessionLabel(), page().sessionStatus, page().round, int(page().issues.size())});
    ASSERT_FALSE(platform.openedUrls.isEmpty()) << when;
    EXPECT_EQ(platform.openedUrls.last().toString(QUrl::FullyEncoded), link) << when;
    EXPECT_EQ(newEvents().last(), QStringLiteral("Opened mail client for %1.").arg(address)) << when;
    EXPECT_FALSE(page().showSupportPrompt) << when;
  };
  // During a run (every other action is refused meanwhile except the run's own controls).
  api->validationStream().then([&] {
    await(state->handleActionTap(FlowAction::contactSupport));
    EXPECT_EQ(platform.openedUrls.size(), 1);
    EXPECT_FALSE(state->isActionEnabled(FlowAction::uploadIpList));
  });
  api->validationStream().events(planRunEvents(test::PlanRun{.nodes = 2, .failures = {{"health.1.1", {1}}}}));
  runValidation();
  ASSERT_TRUE(page().showSupportPrompt);
  tap(FlowAction::contactSupport);
  expectMail("after a failed round");
  EXPECT_TRUE(platform.openedUrls.last().toString(QUrl::FullyEncoded).contains(QStringLiteral("Round%3A%202%0A")));

  api->validationStream().clear();
  api->validationStream().events(planRunEvents(test::PlanRun{}));
  runValidation();
  ASSERT_EQ(stateOf(FlowAction::contactSupport), ActionState::locked);
  tap(FlowAction::contactSupport);
  expectMail("while locked after a pass");
}

TEST(ContactSupportWithoutSession, TheSubjectNamesNoSession) {
  VirtualClock clock;
  test::ScriptedPlatform platform;
  PrototypePageState state(std::make_unique<ApiProvider>(std::make_unique<test::FakeOrvaneApi>(clock)), platform,
                           clock);
  qunsetenv("ORVANE_SUPPORT_EMAIL");
  await(state.handleActionTap(FlowAction::contactSupport));
  ASSERT_EQ(platform.openedUrls.size(), 1);
  const QString link = platform.openedUrls[0].toString(QUrl::FullyEncoded);
  EXPECT_TRUE(
      link.startsWith(QStringLiteral("mailto:support@helvo.example?subject=Support%20Request%20%E2%80%94%20Session%20N%"
                                     "2FA&body=Session%20ID%3A%20N%2FA%0A")))
      << link.toStdString();
  EXPECT_EQ(state.eventLog().first(), QStringLiteral("Opened mail client for support@helvo.example."));
}

struct ReportProcedure : test::DashboardFixture {
  ReportProcedure() {
    api->validationStream().events(planRunEvents(test::PlanRun{}));
    runValidation();
    EXPECT_EQ(stateOf(FlowAction::generateReport), ActionState::available);
  }
  QString localReport() const {
    return withSections(buildLocalReportMarkdown(reportInputsOf(page()), QDate::currentDate()));
  }
  // The body, then the advisory section, then the round against the baseline of its nodes as
  // the run history has it.
  QString withSections(const QString& body) const {
    const QString report = appendAdvisorySection(body, page().checkResults);
    auto opened = HistoryDatabase::open(historyFilePath());
    if (auto* error = std::get_if<QString>(&opened)) {
      ADD_FAILURE() << error->toStdString();
      return report;
    }
    const auto baseline =
        baselineSectionFor(std::get<std::unique_ptr<HistoryDatabase>>(opened)->db(), state->sessionLabel());
    if (!baseline) {
      ADD_FAILURE() << "the round was not recorded with its nodes";
      return report;
    }
    return appendBaselineSection(report, *baseline);
  }
};

TEST_F(ReportProcedure, CloudMarkdownIsUsedAndTheCycleCloses) {
  auto gate = api->reportScript().hold(GenerateReportResponse{true, QStringLiteral("# Cloud report\n")});
  QCoro::Task<> generating = state->handleActionTap(FlowAction::generateReport);
  pass(Millis(1000));
  EXPECT_TRUE(page().reportGenerating);
  EXPECT_EQ(stateOf(FlowAction::generateReport), ActionState::inProgress);
  EXPECT_EQ(previewRequests, 0);
  gate->open();
  await(std::move(generating));

  EXPECT_FALSE(page().reportGenerating);
  EXPECT_TRUE(page().reportReady);
  ASSERT_TRUE(page().reportMarkdown);
  EXPECT_TRUE(page().reportMarkdown->startsWith(QStringLiteral("# Cloud report")));
  EXPECT_EQ(page().sessionStatus, QStringLiteral("COMPLETED"));
  EXPECT_EQ(stateOf(FlowAction::generateReport), ActionState::completed);
  EXPECT_EQ(stateOf(FlowAction::uploadIpList), ActionState::available);
  EXPECT_EQ(stateOf(FlowAction::deployAgents), ActionState::locked);
  EXPECT_EQ(stateOf(FlowAction::startAgents), ActionState::locked);
  EXPECT_EQ(stateOf(FlowAction::runValidation), ActionState::completed);
  EXPECT_EQ(stateOf(FlowAction::contactSupport), ActionState::available);
  EXPECT_TRUE(page().ipListHosts.isEmpty());
  EXPECT_FALSE(page().ipListFileName);
  EXPECT_EQ(newEvents().last(), QStringLiteral("Report generated."));
  EXPECT_EQ(previewRequests, 1);

  tap(FlowAction::generateReport);  // a second tap only reopens the preview
  EXPECT_EQ(record->count(QStringLiteral("generateReport")), 1);
  EXPECT_EQ(previewRequests, 2);
}

// Each way the cloud gives no report, on a fresh page: a page makes its report once.
struct LocalFallback : ReportProcedure, testing::WithParamInterface<int> {};

TEST_P(LocalFallback, TheLocalReportIsUsed) {
  const std::function<void()> scripts[] = {
      [&] {
        api->reportScript().answer(GenerateReportResponse{false, QStringLiteral("# not final")});
      },
      [&] {
        api->reportScript().answer(GenerateReportResponse{true, std::nullopt});
      },
      [&] { api->reportScript().fail(CloudException(QStringLiteral("HTTP 500"), 500)); },
  };
  const QString expected = localReport();
  scripts[GetParam()]();
  tap(FlowAction::generateReport);
  EXPECT_EQ(page().reportMarkdown, expected);
  EXPECT_TRUE(page().reportReady);
  EXPECT_EQ(page().sessionStatus, QStringLiteral("COMPLETED"));
  EXPECT_EQ(previewRequests, 1);
}

INSTANTIATE_TEST_SUITE_P(NoCloudMarkdown, LocalFallback, testing::Values(0, 1, 2));

TEST_F(ReportProcedure, AnEmptyCloudReportIsStillTheCloudsReport) {
  api->reportScript().answer(GenerateReportResponse{true, QString()});
  tap(FlowAction::generateReport);
  EXPECT_EQ(page().reportMarkdown, withSections(QString()));
}

TEST_F(ActionHandlers, IssueCardsExpandOnlyWithASuggestionAndThePromptCanBeDismissed) {
  api->validationStream().events(planRunEvents(test::PlanRun{.nodes = 4, .failures = {{"health.1.2", {1, 3}}}}));
  api->suggestionsScript().answer(
      Json::parse(R"([{"test_id": "health.1.2", "node_id": "gpu-node-01", "suggestion": "x"}])"));
  runValidation();
  pass(Millis(3000));
  ASSERT_EQ(page().issues.size(), 2);
  ASSERT_TRUE(page().issues[0].suggestion);
  ASSERT_FALSE(page().issues[1].suggestion);

  state->toggleIssueExpanded(page().issues[1].id);
  EXPECT_TRUE(page().expandedIssueIds.isEmpty());
  state->toggleIssueExpanded(page().issues[0].id);
  EXPECT_EQ(page().expandedIssueIds, QSet<QString>({page().issues[0].id}));
  state->toggleIssueExpanded(QStringLiteral("ISS-gone"));
  state->toggleIssueExpanded(page().issues[0].id);
  EXPECT_TRUE(page().expandedIssueIds.isEmpty());

  ASSERT_TRUE(page().showSupportPrompt);
  state->dismissSupportPrompt();
  EXPECT_FALSE(page().showSupportPrompt);
  EXPECT_EQ(newEvents().last(), QStringLiteral("Support prompt dismissed for current round."));
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST_F(ReportProcedure, ANewListAfterTheReportOffersRedeployAndItLeadsBackToARun) {
  tap(FlowAction::generateReport);
  ASSERT_EQ(stateOf(FlowAction::deployAgents), ActionState::locked);
  EXPECT_FALSE(page().agentsNeedRedeploy);

  platform.queueFile(test::chosenText(QStringLiteral("next.txt"), "10.0.0.5\n10.0.0.6\n"));
  platform.queueIpDialog({test::IpDialogTap::chooseFile, test::IpDialogTap::upload});
  tap(FlowAction::uploadIpList);
  EXPECT_EQ(stateOf(FlowAction::uploadIpList), ActionState::completed);
  EXPECT_EQ(stateOf(FlowAction::deployAgents), ActionState::available);
  EXPECT_TRUE(page().agentsNeedRedeploy);  // the only control that deploys on the dashboard

  const int deploys = record->count(QStringLiteral("deployAgents"));
  test::await(state->redeployAgents());
  EXPECT_EQ(record->count(QStringLiteral("deployAgents")), deploys + 1);
  EXPECT_EQ(stateOf(FlowAction::startAgents), ActionState::completed);
  EXPECT_FALSE(page().agentsNeedRedeploy);
  EXPECT_TRUE(state->isActionEnabled(FlowAction::runValidation));
}

TEST_F(ReportProcedure, ExportingThePdfSaysWhereItWentOrWhyNotForAWhile) {
  const struct {
    SavedReport saved;
    const char* toast;
    bool error;
    Millis shown;
  } table[] = {
      {{QStringLiteral("/home/op/Downloads/Helvo_Validation_Report.pdf"), std::nullopt},
       "Saved to /home/op/Downloads/Helvo_Validation_Report.pdf", false, Millis(6000)},
      {{QStringLiteral("/home/op/Downloads/Helvo_Validation_Report.pdf"), QStringLiteral("cannot write x: denied")},
       "PDF not saved: cannot write x: denied", true, Millis(12000)},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.toast);
    QString writtenFor;
    state->setReportPdfWriter([&](const QString&, const QString& session) {
      writtenFor = session;
      return row.saved;
    });
    std::optional<PageToast> shown;
    qint64 shownAt = -1, hiddenAt = -1;
    const auto watch = QObject::connect(state.get(), &PrototypePageState::changed, [&] {
      if (page().toast && !shown) {
        shown = page().toast;
        shownAt = clock.now().count();
      } else if (!page().toast && shown && hiddenAt < 0) {
        hiddenAt = clock.now().count();
      }
    });
    const qsizetype opened = platform.openedFiles.size();
    test::await(state->exportPdf(QStringLiteral("# Report")));
    pass(Millis(20000));
    QObject::disconnect(watch);
    EXPECT_EQ(writtenFor, state->sessionLabel());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text, QString::fromUtf8(row.toast));
    EXPECT_EQ(shown->error, row.error);
    EXPECT_EQ(hiddenAt - shownAt, row.shown.count());
    EXPECT_EQ(platform.openedFiles.size(), opened + (row.error ? 0 : 1));
  }
}

}  // namespace
}  // namespace orvane
