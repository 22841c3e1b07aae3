// The desktop app, in this process and offscreen, on the simulated cluster: the wizard, a
// failing run that isolates the faulty node, suggestions from helvo-cloud, a passing run once the
// node is repaired, and the report's PDF.
#include "campaign_fixture.h"

#include "cluster/api_provider.h"
#include "common/clock.h"
#include "support/await.h"
#include "support/scripted_platform.h"
#include "ui/dashboard/dashboard_shell.h"
#include "ui/kit/frame_refresh.h"
#include "ui/orvane_prototype_app.h"
#include "ui/prototype_page.h"
#include "ui/report/report_preview_dialog.h"
#include "workflow/prototype_page_state.h"

#include <QApplication>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

namespace orvane::e2e {
namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QString& value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value.toUtf8());
  }
  ~ScopedEnv() {
    if (m_had)
      qputenv(m_name, m_old);
    else
      qunsetenv(m_name);
  }

 private:
  const char* m_name;
  QByteArray m_old;
  bool m_had;
};

QString screenshotPath(const QString& name) {
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  return QStringLiteral(SCREENSHOT_DIR "/") + name;
}

void saveScreenshot(QWidget& page, const QString& name) {
  EXPECT_TRUE(page.grab().save(screenshotPath(name))) << name.toStdString();
}

// Once the views have drawn the change under way: they redraw at most once a frame.
void saveScreenshotSoon(QWidget& page, const QString& name, bool* saved) {
  QTimer::singleShot(3 * FrameRefresh::kFrameMs, &page, [&page, name, saved] {
    saveScreenshot(page, name);
    *saved = true;
  });
}

// The page with `dialog` over it, centred as it opens over the window.
void saveDialogScreenshot(QWidget& page, QWidget& dialog, const QString& name) {
  QImage shot = page.grab().toImage();
  const QImage over = dialog.grab().toImage();
  {
    QPainter p(&shot);
    p.drawImage(QRect(QPoint(), page.size()).center() - QRect(QPoint(), dialog.size()).center(), over);
  }
  EXPECT_TRUE(shot.save(screenshotPath(name))) << name.toStdString();
}

bool allIssuesHaveSuggestions(const PageData& page) {
  if (page.issues.isEmpty()) return false;
  for (const ResolutionIssue& issue : page.issues)
    if (!issue.suggestion || issue.suggestion->isEmpty()) return false;
  return true;
}

TEST_F(Campaign, TheDesktopAppIsolatesTheFaultyNodeThenCertifiesTheRepairedCluster) {
  ASSERT_EQ(sim({"fault", "2", "workload", "inference.llama2_70b.multi_node"}).exitCode, 0);
  struct Heal {
    ~Heal() { sim({"heal", "2"}); }
  } heal;
  const QString downloads = s_dir->path() + QStringLiteral("/home/Downloads");
  QDir().mkpath(downloads);
  // The app reads these where the desktop would: ~/.ssh, ~/Downloads, the cloud setting.
  ScopedEnv home("HOME", s_dir->path() + QStringLiteral("/home"));
  ScopedEnv userDirs("XDG_CONFIG_HOME", s_dir->path() + QStringLiteral("/home/.config"));
  ScopedEnv cloud("ORVANE_CLOUD_URL", s_cloudUrl);

  test::ScriptedPlatform platform;
  platform.queuePath(s_hostsFile);
  OrvanePrototypeApp app(ApiProvider::createDefault(), platform, systemClock());
  PrototypePage& page = app.page();
  // The window takes every size the page asks for and is on show from the first step.
  platform.onWindowSize = [&page](QSize size) { page.resize(size); };
  app.start();
  page.show();
  PrototypePageState& state = app.state();
  state.setSshInputs(SshInputs{QStringLiteral("root"), {}, {}, s_identity, {}});
  // The wizard's last step done, in the moment before the move to the dashboard.
  bool wizardShot = false;
  bool wizardShotTaken = false;
  QObject::connect(&state, &PrototypePageState::changed, &page, [&] {
    if (wizardShot || state.actionState(FlowAction::startAgents) != ActionState::completed ||
        state.page().dashTransitionStarted)
      return;
    wizardShot = true;
    saveScreenshotSoon(page, QStringLiteral("e2e-wizard.png"), &wizardShotTaken);
  });

  test::await(state.wizardChooseFile());
  ASSERT_TRUE(state.wizard().draft.has_value());
  test::await(state.wizardUploadIp());
  ASSERT_EQ(state.actionState(FlowAction::uploadIpList), ActionState::completed) << state.eventLog().join('\n').toStdString();
  test::await(state.wizardRunDeploy());
  ASSERT_EQ(state.actionState(FlowAction::deployAgents), ActionState::completed) << state.wizard().error.value_or("").toStdString();
  test::await(state.wizardRunStart());
  ASSERT_EQ(state.actionState(FlowAction::startAgents), ActionState::completed) << state.wizard().error.value_or("").toStdString();
  ASSERT_TRUE(state.page().dashTransitionStarted);

  EXPECT_TRUE(wizardShotTaken);

  // The dashboard as the window shows it after the reveal.
  page.resize(1400, 1175);
  page.dashboard()->setReveal(1.0);
  page.show();

  // Every line the run logs (the page keeps only the newest 120).
  QStringList runLog;
  quint64 seen = state.eventsAppended();
  QObject::connect(&state, &PrototypePageState::changed, &page, [&] {
    const qsizetype fresh = qsizetype(std::min<quint64>(state.eventsAppended() - seen, quint64(state.eventLog().size())));
    for (qsizetype i = fresh - 1; i >= 0; --i) runLog << state.eventLog().at(i);
    seen = state.eventsAppended();
  });
  bool runningShot = false;
  bool shotDuringRun = false;
  QObject::connect(&state, &PrototypePageState::changed, &page, [&] {
    const PageData& p = state.page();
    if (runningShot || p.gpuMetricsSamples < 3 || p.timelineSteps.value(1).status != QStringLiteral("running")) return;
    runningShot = true;
    saveScreenshotSoon(page, QStringLiteral("e2e-dashboard-running.png"), &shotDuringRun);
  });
  test::await(state.handleActionTap(FlowAction::runValidation));
  EXPECT_TRUE(runningShot);

  EXPECT_EQ(state.actionState(FlowAction::runValidation), ActionState::failed);
  EXPECT_EQ(state.page().round, 2);
  EXPECT_TRUE(state.page().showSupportPrompt);
  ASSERT_FALSE(state.page().issues.isEmpty()) << state.eventLog().join('\n').toStdString();
  // A multi-node check fails on every node that took part; bisection then names the culprit.
  EXPECT_TRUE(runLog.contains(QStringLiteral("Isolated failing IP: gpu-node-02"))) << runLog.join('\n').toStdString();
  const QString faultyHost = hosts().value(1);
  bool faultyNodeNamed = false;
  for (const ResolutionIssue& issue : state.page().issues)
    for (const QString& node : issue.affectedNodes) faultyNodeNamed = faultyNodeNamed || state.resolveNodeIp(node) == faultyHost;
  EXPECT_TRUE(faultyNodeNamed);

  // The cloud answers with suggestions after its delay; the page attaches them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return allIssuesHaveSuggestions(state.page()); }, 60000));
  state.toggleIssueExpanded(state.page().issues.first().id);
  QTest::qWait(400);  // the card's expand animation
  saveScreenshot(page, QStringLiteral("e2e-dashboard-failed.png"));
  // A failed round offers no report.
  EXPECT_FALSE(state.isActionEnabled(FlowAction::generateReport));

  // The operator repairs the node and runs again; the passing round opens the report.
  ASSERT_EQ(sim({"heal", "2"}).exitCode, 0);
  runLog.clear();
  test::await(state.handleActionTap(FlowAction::runValidation));
  ASSERT_EQ(state.actionState(FlowAction::runValidation), ActionState::completed) << runLog.join('\n').toStdString();
  EXPECT_TRUE(state.page().issues.isEmpty());
  EXPECT_FALSE(state.page().showSupportPrompt);
  ASSERT_EQ(state.actionState(FlowAction::generateReport), ActionState::available);

  // Report: the cloud's Markdown in the preview, then the PDF through the preview's button.
  ReportPreviewDialog* preview = nullptr;
  test::await(state.handleActionTap(FlowAction::generateReport));
  ASSERT_TRUE(state.page().reportReady);
  ASSERT_TRUE(QTest::qWaitFor([&] { return (preview = page.findChild<ReportPreviewDialog*>()) != nullptr; }, 5000));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
  QTest::qWait(100);
  saveDialogScreenshot(page, *preview, QStringLiteral("e2e-report-preview.png"));
  Q_EMIT preview->downloadRequested(*state.page().reportMarkdown);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !platform.openedFiles.isEmpty(); }, 30000));
  const QString pdf = platform.openedFiles.first();
  EXPECT_EQ(pdf, downloads + QStringLiteral("/Helvo_Validation_Report.pdf"));

  const QString body = pdfText(pdf);
  EXPECT_TRUE(body.contains(QStringLiteral("Performance & Validation"))) << body.left(2000).toStdString();  // the cover
  EXPECT_TRUE(body.contains(state.sessionLabel())) << body.left(2000).toStdString();
  // The report follows the latest round, which passed.
  EXPECT_TRUE(body.contains(QRegularExpression(QStringLiteral("is\\s+CERTIFIED")))) << body.toStdString();
  EXPECT_FALSE(body.contains(QStringLiteral("NOT CERTIFIED")));
  EXPECT_TRUE(body.contains(QStringLiteral("Page 2")));
  EXPECT_TRUE(shotDuringRun);

  // The report's first page as a picture, as a PDF viewer shows it.
  const Outcome page1 = runProgram(
      QStringLiteral("pdftoppm"),
      {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"), QStringLiteral("-f"), QStringLiteral("1"),
       QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-singlefile"), pdf,
       screenshotPath(QStringLiteral("e2e-report-page1"))},
      QProcessEnvironment::systemEnvironment(), QDir::currentPath(), 60000);
  EXPECT_EQ(page1.exitCode, 0) << page1.err.toStdString();
}

}  // namespace
}  // namespace orvane::e2e
