// The dashboard's left and centre panels, drawn from frames the page state cannot yet make
// on its own (issues, runs), plus the pure text rules they follow.
#include "dash_fixture.h"
#include "support/qt_printers.h"
#include "ui/kit/compact_field.h"
#include "ui/wizard/configuration_panel.h"
#include "ui/kit/elapsed_text.h"
#include "ui/kit/flip_button.h"
#include "ui/kit/glass_button.h"
#include "ui/kit/lg_theme.h"
#include "ui/dashboard/run_validation_card.h"
#include "ui/dashboard/topology_panel.h"
#include "ui/dashboard/waterfall_timeline.h"

#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace orvane {
namespace {

using test::dashFrame;
using test::localAt;
using test::near;
using test::pixel;

using std::chrono::seconds;

TEST(FormatElapsed, WritesTheLargestUnitAndEverythingBelowIt) {
  const struct {
    Millis elapsed;
    const char* text;
  } table[] = {{Millis(0), "0s"},
               {seconds(59), "59s"},
               {Millis(59'999), "59s"},  // whole seconds only
               {seconds(60), "1m 0s"},
               {seconds(61), "1m 1s"},
               {seconds(3'599), "59m 59s"},
               {seconds(3'601), "1h 0m 1s"},  // the zero minutes are written
               {seconds(26 * 3'600 + 5 * 60 + 9), "26h 5m 9s"}};
  for (const auto& row : table) EXPECT_EQ(formatElapsed(row.elapsed), QString::fromUtf8(row.text)) << row.text;
}

TEST(TimelineTimeText, ShowsTheStartAndTheTimeTakenOrBlank) {
  const QDateTime start = localAt(9, 5, 3);
  const QDateTime now = localAt(9, 7, 8);
  auto step = [&](const char* status, std::optional<QDateTime> startTime, std::optional<Millis> elapsed) {
    TimelineStep s;
    s.status = QString::fromUtf8(status);
    s.startTime = startTime;
    s.elapsed = elapsed;
    return s;
  };
  const struct {
    TimelineStep step;
    const char* text;
  } table[] = {
      {step("pass", start, seconds(61)), "09:05:03 · 1m 1s"},
      {step("fail", start, seconds(3'601)), "09:05:03 · 1h 0m 1s"},
      {step("running", start, std::nullopt), "09:05:03 · 2m 5s"},  // measured against now
      {step("running", start, seconds(7)), "09:05:03 · 7s"},       // a given elapsed wins
      {step("pass", start, std::nullopt), ""},
      {step("pending", std::nullopt, seconds(5)), ""},
      {step("running", std::nullopt, std::nullopt), ""},
  };
  for (const auto& row : table)
    EXPECT_EQ(timelineTimeText(row.step, now), QString::fromUtf8(row.text)) << row.step.status.toStdString();
}

// --- Topology -------------------------------------------------------------------------

struct Topology : ::testing::Test {
  test::DashHost host{QSize(260, 600)};
  TopologyPanel* panel = host.make<TopologyPanel>();

  QStringList titles() const {
    QStringList out;
    for (TopologyRow* row : panel->rows()) out << row->title() + QStringLiteral(" ") + row->node().host;
    return out;
  }
};

TEST_F(Topology, ListsHostsLastUploadedFirstNumberedByTheirFirstPlace) {
  PageData page;
  page.ipListHosts = {"10.0.0.11", "10.0.0.12", "10.0.0.11", "gpu-b.lab"};
  panel->render(dashFrame(page), {});
  EXPECT_EQ(panel->subheading(), QStringLiteral("4 nodes"));
  EXPECT_TRUE(panel->emptyArea()->isHidden());
  EXPECT_EQ(titles(),
            QStringList({"Server 4 gpu-b.lab", "Server 1 10.0.0.11", "Server 2 10.0.0.12", "Server 1 10.0.0.11"}));
  for (TopologyRow* row : panel->rows()) {
    EXPECT_EQ(row->node().status, NodeStatus::ok);  // the agents were started
    EXPECT_EQ(row->height(), TopologyRow::kHeight);
  }
  // The box lays out its new rows on the next turn of the event loop.
  const auto gap = [&] { return panel->rows()[1]->y() - panel->rows()[0]->y(); };
  EXPECT_TRUE(QTest::qWaitFor([&] { return gap() == TopologyRow::kHeight + 4; }, 2000)) << "gap " << gap();

  page.ipListHosts = {};
  panel->render(dashFrame(page), {});
  EXPECT_EQ(panel->subheading(), QStringLiteral("No nodes uploaded"));
  EXPECT_TRUE(panel->rows().isEmpty());
  EXPECT_EQ(panel->emptyArea()->height(), TopologyPanel::kEmptyHeight);
}

TEST_F(Topology, OneHostIsSingularAndTurnsRedForAnIssueEvenBeforeTheAgentsStart) {
  PageData page;
  page.ipListHosts = {"10.0.0.7"};
  const auto notStarted = {std::pair{FlowAction::startAgents, ActionState::available}};
  const NodeResolver resolve = test::hostResolver(page.ipListHosts);

  panel->render(dashFrame(page, notStarted), resolve);
  EXPECT_EQ(panel->subheading(), QStringLiteral("1 node"));
  ASSERT_EQ(panel->rows().size(), 1);
  TopologyRow* row = panel->rows().first();
  EXPECT_EQ(row->node().status, NodeStatus::pending);
  const QPoint stripe(2, TopologyRow::kHeight / 2);
  EXPECT_TRUE(near(pixel(row, stripe), QColor::fromRgba(0xFFD0D0D0)))
      << pixel(row, stripe).name(QColor::HexArgb).toStdString();

  page.issues = {test::issue("ISS-nccl-gpu-node-01", "NCCL all-reduce below threshold", {"gpu-node-01"})};
  panel->render(dashFrame(page, notStarted), resolve);
  EXPECT_EQ(row->node().status, NodeStatus::error);
  EXPECT_TRUE(near(pixel(row, stripe), QColor::fromRgba(0xFFFF5252)))
      << pixel(row, stripe).name(QColor::HexArgb).toStdString();
  // The row's fill is red at 0.08 over white once on the page; here, drawn alone, it is
  // the translucent red itself.
  EXPECT_TRUE(near(pixel(row, QPoint(row->width() / 2, 4)), QColor(255, 82, 82, 20), 14));

  // Started agents, no issue: the black stripe of a healthy node.
  page.issues.clear();
  panel->render(dashFrame(page), resolve);
  EXPECT_EQ(row->node().status, NodeStatus::ok);
  EXPECT_TRUE(near(pixel(row, stripe), QColor::fromRgba(0xFF1A1A1A)));
}

// --- Configuration --------------------------------------------------------------------

TEST(Configuration, ShowsTheListAndOffersRedeployUntilARunLocksIt) {
  test::DashHost host(QSize(260, 300));
  auto* panel = host.make<ConfigurationPanel>();
  int uploads = 0;
  int redeploys = 0;
  QObject::connect(panel, &ConfigurationPanel::uploadTapped, [&] { ++uploads; });
  QObject::connect(panel, &ConfigurationPanel::redeployTapped, [&] { ++redeploys; });

  PageData page;
  panel->render(dashFrame(page));
  EXPECT_EQ(panel->ipListField()->value(), QStringLiteral("—"));
  EXPECT_TRUE(panel->redeployButton()->isHidden());

  page.ipListFileName = QStringLiteral("cluster-a.txt");
  page.ipListCount = 3;
  page.agentsNeedRedeploy = true;
  panel->render(dashFrame(page));
  EXPECT_EQ(panel->ipListField()->value(), QStringLiteral("cluster-a.txt  (3)"));
  EXPECT_EQ(panel->redeployButton()->text(), QStringLiteral("Re-deploy Agents"));
  EXPECT_EQ(panel->redeployButton()->height(), ConfigurationPanel::kRedeployHeight);
  EXPECT_EQ(panel->drawnOpacity(), 1.0);
  QTest::mouseClick(panel->ipListField(), Qt::LeftButton);
  QTest::mouseClick(panel->redeployButton(), Qt::LeftButton);
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(redeploys, 1);

  panel->render(dashFrame(page, {{FlowAction::deployAgents, ActionState::inProgress}}));
  EXPECT_EQ(panel->redeployButton()->text(), QStringLiteral("Deploying..."));

  // How later rounds bisect: drawn from the page without a toggle; a click on its text asks.
  QList<bool> toggles;
  QObject::connect(panel, &ConfigurationPanel::sequentialBisectionToggled, [&](bool sequential) { toggles << sequential; });
  page.sequentialBisection = true;
  panel->render(dashFrame(page));
  QCheckBox* sequential = panel->sequentialBisectionBox();
  EXPECT_TRUE(sequential->isChecked());
  QWidget* row = sequential->parentWidget();
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 12, row->height() / 2));
  EXPECT_EQ(toggles, QList<bool>({false}));
  panel->render(dashFrame(page));
  EXPECT_TRUE(sequential->isChecked());
  EXPECT_EQ(toggles.size(), 1);

  // A run is on: the whole panel fades and nothing in it reacts.
  panel->render(dashFrame(page, {{FlowAction::runValidation, ActionState::inProgress}}));
  EXPECT_EQ(panel->drawnOpacity(), ConfigurationPanel::kRunningOpacity);
  EXPECT_FALSE(panel->redeployButton()->isEnabled());
  EXPECT_FALSE(panel->ipListField()->active());
  QTest::mouseClick(panel->ipListField(), Qt::LeftButton);
  QTest::mouseClick(panel->redeployButton(), Qt::LeftButton);
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 12, row->height() / 2));
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(redeploys, 1);
  EXPECT_EQ(toggles.size(), 1);
}

// --- Run card -------------------------------------------------------------------------

TEST(RunCard, EachStateHasItsFace) {
  const QColor black(Qt::black);
  const QColor red = QColor::fromRgba(0xFFFF5252);
  const struct {
    ActionState state;
    std::optional<QString> status;
    DashIcon icon;
    QColor iconColor;
    const char* subtitle;
    const char* label;
    QColor fill;
    bool tappable;
  } table[] = {
      {ActionState::locked,
       {},
       DashIcon::play,
       black,
       "Execute reverse/waterfall validation on your cluster",
       "Start Validation",
       withAlpha(black, 0.3),
       false},
      {ActionState::available,
       {},
       DashIcon::play,
       black,
       "Execute reverse/waterfall validation on your cluster",
       "Start Validation",
       black,
       true},
      {ActionState::inProgress,
       {},
       DashIcon::sync,
       black,
       "Validation in progress...",
       "Running...",
       withAlpha(black, 0.3),
       false},
      {ActionState::inProgress, QStringLiteral("R3: stress on 4 nodes"), DashIcon::sync, black, "R3: stress on 4 nodes",
       "Running...", withAlpha(black, 0.3), false},
      {ActionState::completed,
       {},
       DashIcon::checkCircle,
       QColor::fromRgba(0xFF2E7D32),
       "Validation completed successfully",
       "Re-run Validation",
       black,
       true},
      {ActionState::failed,
       {},
       DashIcon::errorOutline,
       red,
       "Validation failed — tap to retry",
       "Retry Validation",
       red,
       true},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(stateName(row.state));
    PageData page;
    page.runStatusText = row.status;
    const RunCardFace face = runCardFace(dashFrame(page, {{FlowAction::runValidation, row.state}}));
    EXPECT_EQ(face.icon, row.icon);
    EXPECT_EQ(face.iconColor, row.iconColor);
    EXPECT_EQ(face.subtitle, QString::fromUtf8(row.subtitle));
    EXPECT_EQ(face.buttonLabel, QString::fromUtf8(row.label));
    EXPECT_EQ(face.buttonFill, row.fill);
    EXPECT_EQ(face.tappable, row.tappable);
    EXPECT_EQ(face.failed, row.state == ActionState::failed);
  }
}

TEST(RunCard, DrawsTheFailedTintAndTakesTapsOnlyWhenItMay) {
  test::DashHost host(QSize(600, 200));
  auto* card = host.make<RunValidationCard>();
  int taps = 0;
  QObject::connect(card, &RunValidationCard::runTapped, [&] { ++taps; });
  FlipButton* button = card->flipButton();
  const QPoint onPill(40, FlipButton::kHeight / 2);
  const QPoint inCard(card->width() / 2, 8);

  card->render(dashFrame({}, {{FlowAction::runValidation, ActionState::locked}}));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(taps, 0);
  EXPECT_TRUE(near(pixel(card, inCard), QColor::fromRgba(0xFFF5F5F5)));

  card->render(dashFrame({}, {{FlowAction::runValidation, ActionState::available}}));
  EXPECT_TRUE(near(pixel(button, onPill), Qt::black));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(taps, 1);

  card->render(dashFrame({}, {{FlowAction::runValidation, ActionState::failed}}));
  EXPECT_TRUE(card->failedLook());
  EXPECT_TRUE(near(pixel(card, inCard), QColor::fromRgba(0xFFFFF0F0)));
  EXPECT_TRUE(near(pixel(button, onPill), QColor::fromRgba(0xFFFF5252)));
  EXPECT_EQ(card->subtitle(), QStringLiteral("Validation failed — tap to retry"));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(taps, 2);
}

TEST(FlipTransform, TurnsAboutTheCentreLineWithDepth) {
  const QSizeF face(200, 44);
  EXPECT_TRUE(flipTransform(0.0, face).isIdentity());
  // Edge-on half-way: the face collapses onto its centre line.
  const QTransform edgeOn = flipTransform(0.5, face);
  EXPECT_NEAR(edgeOn.map(QPointF(0, 0)).y(), 22.0, 1e-6);
  EXPECT_NEAR(edgeOn.map(QPointF(0, 44)).y(), 22.0, 1e-6);

  // A quarter turn in: shorter by cos 45°, and the edge that comes nearer is wider.
  for (qreal f : {0.25, 0.75}) {
    const QTransform t = flipTransform(f, face);
    const QPointF topLeft = t.map(QPointF(0, 0)), topRight = t.map(QPointF(200, 0));
    const QPointF bottomLeft = t.map(QPointF(0, 44)), bottomRight = t.map(QPointF(200, 44));
    const qreal height = bottomLeft.y() - topLeft.y();
    EXPECT_NEAR(height, 44 * std::cos(std::numbers::pi / 4), 1.0) << f;
    EXPECT_GT(topRight.x() - topLeft.x(), bottomRight.x() - bottomLeft.x() + 1.0) << f;
    EXPECT_NEAR((topLeft.x() + topRight.x()) / 2, 100.0, 1e-6) << f;  // no sideways drift
  }
}

TEST(RunCard, FlipsToPauseAndStopWhileARunIsOnAndBackWhenItEnds) {
  test::DashHost host(QSize(600, 200));
  auto* card = host.make<RunValidationCard>();
  FlipButton* button = card->flipButton();
  int runs = 0, pauses = 0, stops = 0;
  QObject::connect(card, &RunValidationCard::runTapped, [&] { ++runs; });
  QObject::connect(card, &RunValidationCard::pauseTapped, [&] { ++pauses; });
  QObject::connect(card, &RunValidationCard::stopTapped, [&] { ++stops; });

  card->render(dashFrame({}));
  EXPECT_FALSE(button->controlsShown());
  EXPECT_EQ(button->flipValue(), 0.0);

  PageData running;
  running.runStatusText = QStringLiteral("Pre-flight Health Check");
  card->render(dashFrame(running, {{FlowAction::runValidation, ActionState::inProgress}}));
  EXPECT_TRUE(button->controlsShown());
  EXPECT_TRUE(button->flipping());
  // Redrawing once a second while running does not restart the flip: caught partway, the
  // flip goes on from there.
  qreal partway = 0.0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        partway = button->flipValue();
        return partway > 0.0 && button->flipping();
      },
      1000));
  card->render(dashFrame(running, {{FlowAction::runValidation, ActionState::inProgress}}));
  EXPECT_LT(partway, 1.0);
  EXPECT_GE(button->flipValue(), partway);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !button->flipping(); }, 1000));
  EXPECT_EQ(button->flipValue(), 1.0);
  EXPECT_EQ(button->pauseLabel(), QStringLiteral("Pause"));

  QTest::mouseClick(button, Qt::LeftButton, {}, button->pauseRect().center().toPoint());
  QTest::mouseClick(button, Qt::LeftButton, {}, button->stopRect().center().toPoint());
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(runs, 0);
  // The back face is the white control pills.
  EXPECT_TRUE(near(pixel(button, QPoint(30, FlipButton::kHeight / 2)), Qt::white));

  running.runPaused = true;
  card->render(dashFrame(running, {{FlowAction::runValidation, ActionState::inProgress}}));
  EXPECT_EQ(button->pauseLabel(), QStringLiteral("Resume"));

  card->render(dashFrame({}, {{FlowAction::runValidation, ActionState::failed}}));
  EXPECT_FALSE(button->controlsShown());
  EXPECT_TRUE(button->flipping());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !button->flipping(); }, 1000));
  EXPECT_EQ(button->flipValue(), 0.0);
  EXPECT_EQ(button->label(), QStringLiteral("Retry Validation"));
  QTest::mouseClick(button, Qt::LeftButton, {}, button->pauseRect().center().toPoint());
  EXPECT_EQ(runs, 1);  // the front again, wherever it is tapped
  EXPECT_EQ(pauses, 1);
}

// --- Timeline -------------------------------------------------------------------------

QColor textColor(const QLabel* label) {
  return label->palette().color(QPalette::WindowText);
}

TEST(Timeline, EachStatusReadsAndColoursItsEntry) {
  test::DashHost host(QSize(600, 400));
  auto* timeline = host.make<WaterfallTimeline>();
  const QColor black(Qt::black);
  const QColor red = QColor::fromRgba(0xFFE53935);
  const QColor waiting = QColor::fromRgba(0xFFB0B0B0);
  const struct {
    const char* status;
    const char* message;
    const char* shown;
    QColor title;
    QColor dotTop;  // the dot's top edge: its fill, or the grey ring of a waiting step
  } table[] = {
      {"pass", "", "Passed", black, black},
      {"pass", "3/3 nodes healthy", "3/3 nodes healthy", black, black},
      {"fail", "", "Failed", red, red},
      {"fail", "ECC errors on gpu-node-02", "ECC errors on gpu-node-02", red, red},
      {"running", "", "Running...", black, black},
      {"pending", "left over from the last run", "Waiting...", waiting, QColor::fromRgba(0xFFD0D0D0)},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.status + std::string(" ") + row.message);
    PageData page;
    page.timelineSteps[0].status = QString::fromUtf8(row.status);
    page.timelineSteps[0].message = QString::fromUtf8(row.message);
    timeline->render(dashFrame(page));
    TimelineEntry* entry = timeline->entries()[0];
    EXPECT_EQ(entry->title()->text(), QStringLiteral("Step1  Pre-flight Health Check"));
    EXPECT_EQ(entry->message()->text(), QString::fromUtf8(row.shown));
    EXPECT_EQ(textColor(entry->title()), row.title);
    const QPoint dotTop(entry->dot()->width() / 2, TimelineDot::kTop + 1);
    EXPECT_TRUE(near(pixel(entry->dot(), dotTop), row.dotTop, 40))
        << pixel(entry->dot(), dotTop).name(QColor::HexArgb).toStdString();
    EXPECT_EQ(timeline->pulsing(), row.status == std::string("running"));
  }
  EXPECT_EQ(timeline->entries().size(), 3);
  EXPECT_EQ(timeline->entries()[0]->height(), TimelineDot::kEntryHeight);
}

TEST(Timeline, TimesAdvanceWithEachRedrawAndBlankLinesKeepTheirHeight) {
  test::DashHost host(QSize(600, 400));
  auto* timeline = host.make<WaterfallTimeline>();
  auto* summary = host.make<TimelineSummary>();

  PageData page;
  timeline->render(dashFrame(page));
  summary->render(dashFrame(page));
  EXPECT_FALSE(summary->shown());
  EXPECT_EQ(summary->startedText(), QStringLiteral("Started --:--:--"));
  EXPECT_GT(summary->height(), 0);  // transparent, not gone
  QLabel* blank = timeline->entries()[2]->timeLine();
  const int lineHeight = blank->height();
  EXPECT_GT(lineHeight, 0);

  page.runStartedAt = localAt(10, 0, 0);
  page.runElapsed = seconds(125);
  page.timelineSteps[0].status = QStringLiteral("pass");
  page.timelineSteps[0].startTime = localAt(10, 0, 0);
  page.timelineSteps[0].elapsed = seconds(61);
  page.timelineSteps[1].status = QStringLiteral("running");
  page.timelineSteps[1].startTime = localAt(10, 1, 1);
  timeline->render(dashFrame(page, {}, localAt(10, 2, 5)));
  summary->render(dashFrame(page, {}, localAt(10, 2, 5)));
  EXPECT_EQ(timeline->entries()[0]->timeLine()->text(), QStringLiteral("10:00:00 · 1m 1s"));
  EXPECT_EQ(timeline->entries()[1]->timeLine()->text(), QStringLiteral("10:01:01 · 1m 4s"));
  EXPECT_EQ(blank->text(), QString());
  EXPECT_EQ(blank->height(), lineHeight);
  EXPECT_TRUE(summary->shown());
  EXPECT_EQ(summary->startedText(), QStringLiteral("Started 10:00:00"));
  EXPECT_EQ(summary->elapsedText(), QStringLiteral("Elapsed 2m 5s"));

  // The next tick of the run's clock.
  page.runElapsed = seconds(126);
  timeline->render(dashFrame(page, {}, localAt(10, 2, 6)));
  summary->render(dashFrame(page, {}, localAt(10, 2, 6)));
  EXPECT_EQ(timeline->entries()[1]->timeLine()->text(), QStringLiteral("10:01:01 · 1m 5s"));
  EXPECT_EQ(summary->elapsedText(), QStringLiteral("Elapsed 2m 6s"));
}

TEST(Timeline, TheRunningDotPulsesBetweenOneAndOnePointTwo) {
  EXPECT_DOUBLE_EQ(pulseScale(0.0), 1.0);
  EXPECT_NEAR(pulseScale(0.5), 1.1, 1e-6);  // symmetric ease
  EXPECT_DOUBLE_EQ(pulseScale(1.0), 1.2);
  EXPECT_NEAR(pulseScale(1.5), 1.1, 1e-6);
  EXPECT_DOUBLE_EQ(pulseScale(2.0), 1.0);
  EXPECT_LT(pulseScale(0.1), 1.02);  // eased: slow off the mark
}

}  // namespace
}  // namespace orvane
