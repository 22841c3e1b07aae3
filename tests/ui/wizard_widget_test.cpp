#include "support/await.h"
#include "support/qt_printers.h"
#include "ui/kit/cross_fade_stack.h"
#include "ui/kit/dash_reveal.h"
#include "ui/dashboard/dashboard_shell.h"
#include "ui/kit/glass_chip.h"
#include "ui/wizard/ssh_field.h"
#include "ui/wizard/wizard_agents_step.h"
#include "ui/wizard/wizard_button.h"
#include "ui/wizard/wizard_node_lines.h"
#include "ui/wizard/wizard_step_indicator.h"
#include "ui/wizard/wizard_upload_step.h"
#include "ui/wizard/wizard_view.h"
#include "ui_fixture.h"
#include "workflow/fake_slurm.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::chosenText;

struct WizardWidget : ::testing::Test {
  VirtualClock clock;
  test::UiApp ui{clock};
  WizardView* wizard() const { return ui.page().wizardView(); }
  WizardUploadStep* ips() const { return wizard()->uploadStep(); }

  void click(QWidget* widget, QPoint at = QPoint()) {
    ASSERT_TRUE(widget->isVisible()) << widget->metaObject()->className();
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.isNull() ? widget->rect().center() : at);
  }
  // Waits until the step is on show and its cross-fade is over.
  bool showsStep(WizardStep step) {
    return QTest::qWaitFor([&] {
      return ui.state().wizard().step == step && wizard()->steps()->current() == int(step) &&
             !wizard()->steps()->animating();
    });
  }
};

TEST_F(WizardWidget, ClicksThroughTheThreeStepsIntoTheDashboard) {
  EXPECT_EQ(ui.page().size(), QSize(480, 390));
  EXPECT_FALSE(ips()->uploadButton()->isEnabled());

  ui.platform.queueFile(chosenText(QStringLiteral("cluster.txt"), "10.0.0.1\n10.0.0.2\n"));
  click(ips()->chooseFileButton());
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.state().wizard().draft.has_value(); }));
  EXPECT_EQ(ui.page().size(), QSize(480, 462));
  EXPECT_TRUE(ips()->uploadButton()->isEnabled());

  click(ips()->sshToggle());
  EXPECT_TRUE(ips()->userField()->isVisible());
  EXPECT_EQ(ui.page().size(), QSize(480, 650));
  QTest::keyClicks(ips()->userField()->input(), QStringLiteral("ops"));
  QTest::keyClicks(ips()->passwordField()->input(), QStringLiteral("s3cret"));
  EXPECT_EQ(ips()->passwordField()->input()->displayText(), QString(6, QChar(0x2022)));

  click(ips()->uploadButton());
  ASSERT_TRUE(showsStep(WizardStep::deploy));
  EXPECT_EQ(ui.record->sshUser, QStringLiteral("ops"));
  EXPECT_EQ(ui.record->sshPassword, QStringLiteral("s3cret"));
  EXPECT_EQ(ui.page().size(), QSize(480, 345));
  EXPECT_EQ(wizard()->indicator()->current(), 1);

  click(wizard()->deployStep()->deployButton());
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.page().showingDashboard(); }));
  EXPECT_EQ(ui.page().size(), QSize(1400, 1175));
  EXPECT_TRUE(ui.platform.resizable);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.state().page().wizardActive; }, 3000));
  EXPECT_EQ(ui.page().dashboard()->reveal(), 1.0);
  EXPECT_EQ(ui.page().dashboard()->sessionChip()->label(), QStringLiteral("Session: ") + ui.state().sessionLabel());
  EXPECT_EQ(ui.record->calls.filter(QRegularExpression(QStringLiteral("^(submit|test|deploy|start|discover)"))),
            QStringList({"submitClusterIps", "testNodes", "deployAgents", "startAgents", "discoverWorkers"}));
}

TEST_F(WizardWidget, AnErrorGrowsTheWindowToTheMeasuredCard) {
  ui.platform.queueFile(chosenText(QStringLiteral("bad.txt"),
                                   "node_one\nnode_two\nnode_three\nnode_four\nnode_five\nnode_six\nnode_seven\n"));
  click(ips()->chooseFileButton());
  ASSERT_TRUE(QTest::qWaitFor([&] { return ips()->errorLabel()->isVisible(); }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.page().height() != 390; }));
  const std::optional<int> card = wizard()->cardHeight();
  ASSERT_TRUE(card);
  EXPECT_EQ(ui.page().height(), *card + 40);
  EXPECT_GT(ui.page().height(), 390);
  // The whole message fits: the label is as tall as its wrapped text needs.
  EXPECT_GE(ips()->errorLabel()->height(), ips()->errorLabel()->heightForWidth(ips()->errorLabel()->width()));
}

TEST_F(WizardWidget, TheIndicatorTakesTheUserBackButNotForward) {
  ui.platform.queueFile(chosenText(QStringLiteral("c.txt"), "10.0.0.1\n"));
  click(ips()->chooseFileButton());
  click(ips()->uploadButton());
  ASSERT_TRUE(showsStep(WizardStep::deploy));

  WizardStepIndicator* indicator = wizard()->indicator();
  click(indicator, indicator->stepRect(2).center());
  EXPECT_EQ(ui.state().wizard().step, WizardStep::deploy);
  click(indicator, indicator->stepRect(0).center());
  ASSERT_TRUE(showsStep(WizardStep::ips));
  EXPECT_EQ(ui.page().size(), QSize(480, 390));
  EXPECT_FALSE(ips()->uploadButton()->isEnabled());  // the draft must be chosen again
}

TEST_F(WizardWidget, DeployStepShowsSpinnerThenLinesWithMarksThenRetry) {
  ui.platform.queueFile(chosenText(QStringLiteral("c.txt"), "h1\nh2\n"));
  click(ips()->chooseFileButton());
  click(ips()->uploadButton());
  ASSERT_TRUE(showsStep(WizardStep::deploy));

  WizardAgentsStep* deploy = wizard()->deployStep();
  auto gate = ui.api->deployAgentsScript().hold(Json::parse(R"({"success": false, "nodes": [
      {"hostname": "h1", "deployed": true}, {"hostname": "h2", "deployed": false, "error": "scp failed"}]})"));
  click(deploy->deployButton());
  EXPECT_FALSE(deploy->deployButton()->isVisible());
  EXPECT_EQ(deploy->lines()->lines(), QStringList{"Checking agents on nodes..."});
  EXPECT_EQ(lineMark(WizardStep::deploy, deploy->lines()->lines().first()), LineMark::working);

  gate->open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return deploy->errorLabel()->isVisible(); }));
  EXPECT_EQ(deploy->errorLabel()->text(), QStringLiteral("Agent deployment verification failed: h2: scp failed"));
  EXPECT_EQ(deploy->lines()->lines(), QStringList({"h1: verified", "h2: FAILED"}));
  EXPECT_TRUE(deploy->retryButton()->isVisible());
  EXPECT_FALSE(deploy->deployButton()->isVisible());

  ui.api->deployAgentsScript().answer(test::resultMap(true, Json::array()));
  click(deploy->retryButton());
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.page().showingDashboard(); }));
}

TEST(LineMarks, FollowTheWordsOfEachStep) {
  const struct {
    WizardStep step;
    const char* line;
    LineMark mark;
  } table[] = {{WizardStep::deploy, "h1: verified", LineMark::done},
               {WizardStep::deploy, "Checking agents on nodes...", LineMark::working},
               {WizardStep::deploy, "h1: FAILED", LineMark::failed},
               {WizardStep::deploy, "h1: running", LineMark::failed},
               {WizardStep::start, "h1: running (already running)", LineMark::done},
               {WizardStep::start, "Discovering A2A workers...", LineMark::working},
               {WizardStep::start, "Checking agent health...", LineMark::working},
               {WizardStep::start, "h2: FAILED", LineMark::failed}};
  for (const auto& row : table) EXPECT_EQ(lineMark(row.step, QString::fromUtf8(row.line)), row.mark) << row.line;
}

TEST(DashReveal, NothingMovesInTheFirstThirtyPercentThenItEasesOut) {
  EXPECT_EQ(dashRevealValue(0.0), 0.0);
  EXPECT_EQ(dashRevealValue(0.3), 0.0);
  EXPECT_GT(dashRevealValue(0.4), 0.0);
  EXPECT_GT(dashRevealValue(0.65), 0.5);  // ease-out: past half at half the moving time
  EXPECT_EQ(dashRevealValue(1.0), 1.0);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST_F(WizardWidget, SshConfigurationOffersTheSlurmPartitionModeWithItsFieldsAndKeepsTheSshFields) {
  click(ips()->sshToggle());
  QComboBox* mode = ips()->modeBox();
  ASSERT_TRUE(mode->isVisible());
  EXPECT_EQ(mode->currentText(), QStringLiteral("SSH"));
  EXPECT_FALSE(ips()->slurmFields()->isVisible());
  EXPECT_TRUE(ips()->chooseFileButton()->isVisible());
  EXPECT_EQ(ui.page().size(), QSize(480, 578));

  mode->setCurrentIndex(mode->findText(QStringLiteral("Slurm partition")));
  EXPECT_EQ(ui.state().connectionMode(), ConnectionMode::slurm);
  for (SshField* field : {ips()->partitionField(), ips()->nodesField(), ips()->loginHostField()})
    EXPECT_TRUE(field->isVisible());
  // Storage, images and models still go over SSH: its fields stay.
  for (SshField* field : {ips()->userField(), ips()->portField(), ips()->passwordField(), ips()->identityField()})
    EXPECT_TRUE(field->isVisible());
  EXPECT_FALSE(ips()->chooseFileButton()->isVisible());
  EXPECT_TRUE(ips()->slurmSummary()->isVisible());
  EXPECT_EQ(ips()->uploadButton()->text(), QStringLiteral("Allocate & Verify"));
  EXPECT_TRUE(ips()->uploadButton()->isEnabled());  // no file to wait for
  EXPECT_EQ(ui.page().size(), QSize(480, 642));
  test::UiApp::settle(50);
  // The preset height holds the whole card: the button is inside the window.
  const QRect button(ips()->uploadButton()->mapTo(&ui.page(), QPoint(0, 0)), ips()->uploadButton()->size());
  EXPECT_LE(button.bottom(), ui.page().height() - 20);

  QTest::keyClicks(ips()->partitionField()->input(), QStringLiteral("gpu"));
  QTest::keyClicks(ips()->nodesField()->input(), QStringLiteral("16"));
  QTest::keyClicks(ips()->loginHostField()->input(), QStringLiteral("login1"));
  EXPECT_EQ(ui.state().slurmInputs().partition, QStringLiteral("gpu"));
  EXPECT_EQ(ui.state().slurmInputs().nodes, QStringLiteral("16"));
  EXPECT_EQ(ui.state().slurmInputs().loginHost, QStringLiteral("login1"));
  EXPECT_EQ(ips()->slurmSummary()->text(), QStringLiteral("Slurm partition: gpu  ·  16 node(s)  ·  via login1"));

  // A bad node count is refused on the card before anything runs.
  QTest::keyClicks(ips()->nodesField()->input(), QStringLiteral("x"));
  click(ips()->uploadButton());
  ASSERT_TRUE(QTest::qWaitFor([&] { return ips()->errorLabel()->isVisible(); }));
  EXPECT_EQ(ips()->errorLabel()->text(), QStringLiteral("Nodes must be a whole number of at least 1, not \"16x\"."));
  EXPECT_TRUE(ui.record->calls.filter(QStringLiteral("submit")).isEmpty());

  mode->setCurrentIndex(mode->findText(QStringLiteral("SSH")));
  EXPECT_EQ(ui.state().connectionMode(), ConnectionMode::ssh);
  EXPECT_FALSE(ips()->slurmFields()->isVisible());
  EXPECT_TRUE(ips()->chooseFileButton()->isVisible());
  EXPECT_TRUE(ips()->userField()->isVisible());
  EXPECT_EQ(ips()->uploadButton()->text(), QStringLiteral("Upload & Verify"));
  EXPECT_FALSE(ips()->uploadButton()->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.page().size() == QSize(480, 578); }));
}

// The window stays until the job is given back, then closes by itself.
TEST_F(WizardWidget, ClosingTheWindowReleasesAHeldSlurmAllocationFirst) {
  test::FakeSlurmCommands slurm;
  ui.state().setConnectionMode(ConnectionMode::slurm);
  test::await(ui.state().wizardUploadIp());
  ASSERT_TRUE(ui.state().holdsSlurmAllocation()) << slurm.log().join(u'\n').toStdString();

  EXPECT_FALSE(ui.page().close());
  EXPECT_TRUE(ui.page().isVisible());
  ASSERT_TRUE(test::eventually([&] { return !ui.page().isVisible(); }));
  EXPECT_EQ(slurm.log().last(), QStringLiteral("scancel 42"));
  EXPECT_FALSE(ui.state().holdsSlurmAllocation());
  EXPECT_TRUE(ui.state().eventLog().contains(QStringLiteral("Slurm allocation released (job 42).")));
}

}  // namespace
}  // namespace orvane
