// The dashboard as a whole: its columns, the narrow layout, what it asks of the page, and
// drawing from the real page state after the setup wizard and through a run.
#include "ui/dashboard/dashboard_view.h"
#include "dash_fixture.h"
#include "support/qt_printers.h"
#include "support/run_events.h"
#include "ui/kit/compact_field.h"
#include "ui/wizard/configuration_panel.h"
#include "ui/dashboard/dashboard_shell.h"
#include "ui/kit/flip_button.h"
#include "ui/kit/glass_button.h"
#include "ui/dashboard/issue_card.h"
#include "ui/dashboard/issue_panel.h"
#include "ui/kit/pill_button.h"
#include "ui/dashboard/run_validation_card.h"
#include "ui/wizard/support_prompt.h"
#include "ui/dashboard/topology_panel.h"
#include "ui/wizard/wizard_agents_step.h"
#include "ui/wizard/wizard_button.h"
#include "ui/wizard/wizard_upload_step.h"
#include "ui/wizard/wizard_view.h"
#include "ui_fixture.h"

#include <QCheckBox>
#include <QGraphicsEffect>
#include <QTest>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::dashFrame;

QRect placed(QWidget* widget, QWidget* in) {
  return QRect(widget->mapTo(in, QPoint(0, 0)), widget->size());
}

TEST(DashboardLayout, ThreeColumnsWideAndOneStackedColumnBelow800) {
  test::DashHost host(QSize(1360, 1000));
  auto* view = host.make<DashboardView>();
  view->render(dashFrame({}));
  QTest::qWait(10);
  ASSERT_FALSE(view->narrow());
  const QRect left = placed(view->leftColumn(), view);
  const QRect centre = placed(view->centrePanel(), view);
  const QRect right = placed(view->rightPanel(), view);
  EXPECT_EQ(left.x(), 0);
  EXPECT_LE(left.width(), DashboardView::kLeftWidth);
  EXPECT_EQ(centre.x(), DashboardView::kLeftWidth + DashboardView::kGap);
  EXPECT_EQ(centre.width(), 1360 - DashboardView::kLeftWidth - DashboardView::kRightWidth - 2 * DashboardView::kGap);
  EXPECT_EQ(right.x(), 1360 - DashboardView::kRightWidth);
  EXPECT_EQ(right.width(), DashboardView::kRightWidth);
  EXPECT_EQ(centre.height(), view->height());  // the columns fill the height
  EXPECT_EQ(right.height(), view->height());
  // What the instruments and the report button are given.
  EXPECT_GE(view->metricsSlot()->height(), DashboardView::kMetricsHeight);
  EXPECT_TRUE(view->centrePanel()->isAncestorOf(view->metricsSlot()));
  EXPECT_TRUE(view->leftColumn()->isAncestorOf(view->progressCardSlot()));
  EXPECT_TRUE(view->rightPanel()->isAncestorOf(view->reportButtonSlot()));
  EXPECT_GT(view->metricsSlot()->y(), view->runCard()->y());

  host.root()->resize(700, 1000);
  QTest::qWait(10);
  ASSERT_TRUE(view->narrow());
  const QRect narrowCentre = placed(view->centrePanel(), view);
  const QRect narrowLeft = placed(view->leftColumn(), view);
  const QRect narrowRight = placed(view->rightPanel(), view);
  EXPECT_LT(narrowCentre.bottom(), narrowLeft.top());  // centre first, then left, then right
  EXPECT_LT(narrowLeft.bottom(), narrowRight.top());
  EXPECT_EQ(narrowCentre.x(), narrowLeft.x());
  EXPECT_EQ(narrowLeft.x(), narrowRight.x());
  EXPECT_GT(narrowRight.width(), 600);
  EXPECT_TRUE(view->centrePanel()->isVisible());
  EXPECT_TRUE(view->metricsSlot()->isVisible());
  EXPECT_TRUE(view->reportButtonSlot()->isVisible());

  host.root()->resize(1360, 1000);
  QTest::qWait(10);
  ASSERT_FALSE(view->narrow());
  EXPECT_EQ(placed(view->rightPanel(), view), right);
  EXPECT_EQ(placed(view->centrePanel(), view), centre);
  EXPECT_TRUE(view->leftColumn()->isVisible());
}

TEST(DashboardLayout, TheRevealSlidesTheColumnsInAndFadesThem) {
  test::DashHost host(QSize(1360, 1000));
  auto* view = host.make<DashboardView>();
  view->setReveal(0.0);
  QTest::qWait(10);
  EXPECT_EQ(placed(view->leftColumn(), view).x(), -60);
  EXPECT_EQ(placed(view->centrePanel(), view).topLeft(), QPoint(DashboardView::kLeftWidth, 20));
  EXPECT_EQ(placed(view->rightPanel(), view).x(), 1360 - DashboardView::kRightWidth + 100);
  ASSERT_NE(view->centrePanel()->graphicsEffect(), nullptr);
  EXPECT_TRUE(view->centrePanel()->graphicsEffect()->isEnabled());

  view->setReveal(1.0);
  QTest::qWait(10);
  EXPECT_EQ(placed(view->leftColumn(), view).x(), 0);
  EXPECT_EQ(placed(view->rightPanel(), view).x(), 1360 - DashboardView::kRightWidth);
  EXPECT_FALSE(view->centrePanel()->graphicsEffect()->isEnabled());
}

TEST(DashboardLayout, EveryControlReachesTheViewsSignals) {
  test::DashHost host(QSize(1360, 1100));
  auto* view = host.make<DashboardView>();
  QList<FlowAction> actions;
  QStringList said;
  QObject::connect(view, &DashboardView::actionTapped, [&](FlowAction a) { actions << a; });
  QObject::connect(view, &DashboardView::redeployRequested, [&] { said << "redeploy"; });
  QObject::connect(view, &DashboardView::pauseToggled, [&] { said << "pause"; });
  QObject::connect(view, &DashboardView::stopRequested, [&] { said << "stop"; });
  QObject::connect(view, &DashboardView::issueTapped, [&](const QString& id) { said << id; });
  QObject::connect(view, &DashboardView::supportPromptDismissed, [&] { said << "dismissed"; });
  QObject::connect(view, &DashboardView::rerunFailedNodesRequested, [&] { said << "rerun"; });
  QObject::connect(view, &DashboardView::sequentialBisectionToggled,
                   [&](bool sequential) { said << (sequential ? "sequential" : "concurrent"); });

  PageData page;
  page.agentsNeedRedeploy = true;
  page.showSupportPrompt = true;
  page.issues = {test::issue("ISS-a", "broken", {"10.0.0.1"}, QStringLiteral("fix it"))};
  view->render(dashFrame(page));
  QTest::qWait(10);
  QTest::mouseClick(view->configuration()->ipListField(), Qt::LeftButton);
  QTest::mouseClick(view->configuration()->redeployButton(), Qt::LeftButton);
  QTest::mouseClick(view->runCard()->flipButton(), Qt::LeftButton);
  QTest::mouseClick(view->issuePanel()->supportButton(), Qt::LeftButton);
  QTest::mouseClick(view->issuePanel()->cards().first(), Qt::LeftButton, {}, QPoint(30, 15));
  QTest::mouseClick(view->issuePanel()->supportPrompt()->noButton(), Qt::LeftButton);
  QTest::mouseClick(view->issuePanel()->supportPrompt()->yesButton(), Qt::LeftButton);
  page.rerunFailedNodesOffered = true;
  view->render(dashFrame(page, {{FlowAction::runValidation, ActionState::failed}}));
  QTest::qWait(10);
  QTest::mouseClick(view->runCard()->rerunButton(), Qt::LeftButton);
  QTest::mouseClick(view->configuration()->sequentialBisectionBox(), Qt::LeftButton);

  view->render(dashFrame(page, {{FlowAction::runValidation, ActionState::inProgress}}));
  FlipButton* flip = view->runCard()->flipButton();
  ASSERT_TRUE(QTest::qWaitFor([&] { return flip->controlsShown() && !flip->flipping(); }, 1000));
  QTest::mouseClick(flip, Qt::LeftButton, {}, flip->pauseRect().center().toPoint());
  QTest::mouseClick(flip, Qt::LeftButton, {}, flip->stopRect().center().toPoint());

  EXPECT_EQ(actions, QList<FlowAction>({FlowAction::uploadIpList, FlowAction::runValidation, FlowAction::contactSupport,
                                        FlowAction::contactSupport}));
  EXPECT_EQ(said, QStringList({"redeploy", "ISS-a", "dismissed", "rerun", "sequential", "pause", "stop"}));
}

// Goes through the wizard by its buttons with `hosts`; the dashboard is shown after it.
void passTheWizard(test::UiApp& ui, const QByteArray& hosts) {
  ui.platform.queueFile(test::chosenText(QStringLiteral("cluster.txt"), hosts));
  WizardView* wizard = ui.page().wizardView();
  QTest::mouseClick(wizard->uploadStep()->chooseFileButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.state().wizard().draft.has_value(); }));
  QTest::mouseClick(wizard->uploadStep()->uploadButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.state().wizard().step == WizardStep::deploy; }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->deployStep()->deployButton()->isVisible(); }));
  QTest::mouseClick(wizard->deployStep()->deployButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.state().page().wizardActive; }, 5000));
}

// The real page state on the fake API: what the wizard leaves is what the dashboard shows.
TEST(DashboardOnThePage, DrawsTheStateBeforeUploadAndAfterTheWizard) {
  VirtualClock clock;
  test::UiApp ui(clock);
  DashboardView* view = ui.page().dashboard()->view();
  EXPECT_TRUE(ui.page().dashboard()->logoLoaded());
  EXPECT_EQ(view->topology()->subheading(), QStringLiteral("No nodes uploaded"));
  EXPECT_EQ(view->configuration()->ipListField()->value(), QStringLiteral("—"));
  EXPECT_EQ(view->runCard()->flipButton()->label(), QStringLiteral("Start Validation"));
  EXPECT_FALSE(view->runCard()->flipButton()->tappable());  // locked until the agents run

  ASSERT_NO_FATAL_FAILURE(passTheWizard(ui, "10.0.0.1\n10.0.0.2\ngpu-c.lab\n"));

  EXPECT_TRUE(view->isVisible());
  EXPECT_EQ(view->reveal(), 1.0);
  EXPECT_EQ(view->topology()->subheading(), QStringLiteral("3 nodes"));
  QStringList rows;
  for (TopologyRow* row : view->topology()->rows()) {
    rows << row->title() + QStringLiteral(" ") + row->node().host;
    EXPECT_EQ(row->node().status, NodeStatus::ok);
  }
  EXPECT_EQ(rows, QStringList({"Server 3 gpu-c.lab", "Server 2 10.0.0.2", "Server 1 10.0.0.1"}));
  EXPECT_EQ(view->configuration()->ipListField()->value(), QStringLiteral("cluster.txt  (3)"));
  EXPECT_TRUE(view->runCard()->flipButton()->tappable());
  EXPECT_FALSE(view->narrow());
}

TEST(DashboardOnThePage, TheRunCardStartsPausesResumesAndStopsAScriptedRun) {
  VirtualClock clock;
  test::UiApp ui(clock);
  ASSERT_NO_FATAL_FAILURE(passTheWizard(ui, "10.0.0.1\n10.0.0.2\n10.0.0.3\n"));
  const std::vector<ValidationEvent> events = test::planRunEvents(test::PlanRun{.nodes = 3});
  test::StreamScript& stream = ui.api->validationStream();
  stream.events({events.begin(), events.begin() + 3});
  const std::shared_ptr<test::Gate> first = stream.hold();
  stream.events({events.begin() + 3, events.begin() + 6});
  const std::shared_ptr<test::Gate> second = stream.hold();  // never opened: Stop ends the run here
  stream.events({events.begin() + 6, events.end()});

  const PrototypePageState& state = ui.state();
  FlipButton* flip = ui.page().dashboard()->view()->runCard()->flipButton();
  const auto newest = [&] { return state.eventLog().isEmpty() ? QString() : state.eventLog().first(); };
  QTest::mouseClick(flip, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return newest() == events[2].message; }, 5000)) << newest().toStdString();
  EXPECT_EQ(state.actionState(FlowAction::runValidation), ActionState::inProgress);
  ASSERT_TRUE(QTest::qWaitFor([&] { return flip->controlsShown() && !flip->flipping(); }, 2000));

  QTest::mouseClick(flip, Qt::LeftButton, {}, flip->pauseRect().center().toPoint());
  EXPECT_TRUE(state.page().runPaused);
  ASSERT_TRUE(QTest::qWaitFor([&] { return flip->pauseLabel() == QStringLiteral("Resume"); }, 1000))
      << flip->pauseLabel().toStdString();
  first->open();
  test::UiApp::settle(300);
  EXPECT_EQ(newest(), events[2].message) << "the pause holds the stream";

  QTest::mouseClick(flip, Qt::LeftButton, {}, flip->pauseRect().center().toPoint());
  EXPECT_FALSE(state.page().runPaused);
  ASSERT_TRUE(QTest::qWaitFor([&] { return newest() == events[5].message; }, 5000)) << newest().toStdString();

  QTest::mouseClick(flip, Qt::LeftButton, {}, flip->stopRect().center().toPoint());
  EXPECT_EQ(state.actionState(FlowAction::runValidation), ActionState::available);
  EXPECT_EQ(ui.record->cancelledSessions, QStringList({state.sessionLabel()}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !flip->controlsShown() && !flip->flipping(); }, 2000));
  EXPECT_EQ(flip->label(), QStringLiteral("Start Validation"));
  EXPECT_TRUE(flip->tappable());
  EXPECT_FALSE(second->isOpen());
}

}  // namespace
}  // namespace orvane
