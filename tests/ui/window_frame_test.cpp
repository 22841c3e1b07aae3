// The frameless window's own parts: its controls and close keys, where it may stand on a
// screen, the fonts it carries, and how often its views redraw.
#include "support/await.h"
#include "support/qt_printers.h"
#include "ui/dashboard/dashboard_shell.h"
#include "ui/kit/fonts.h"
#include "ui/kit/frame_refresh.h"
#include "ui/kit/glass_chip.h"
#include "ui/kit/lg_theme.h"
#include "ui/kit/window_controls.h"
#include "ui/kit/window_geometry.h"
#include "ui/report/report_preview_dialog.h"
#include "ui/wizard/ip_upload_dialog.h"
#include "ui/wizard/wizard_step_indicator.h"
#include "ui/wizard/wizard_view.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QTest>

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Closing a test's only window must not end the application the other tests run in.
struct KeepAppOnClose {
  KeepAppOnClose() { QGuiApplication::setQuitOnLastWindowClosed(false); }
  ~KeepAppOnClose() { QGuiApplication::setQuitOnLastWindowClosed(true); }
};

TEST(WindowGeometry, SizesAreBoundedByTheFreeAreaAndFramesKeptOnIt) {
  const QRect fullHd(0, 0, 1920, 1080);
  const QRect underTopPanel(0, 32, 1920, 1048);
  const QRect secondScreen(1920, 0, 1280, 1024);
  const QRect none;
  struct Case {
    const char* what;
    QSize wanted;
    QRect available;
    QSize size;      // fitWindowSize
    QRect centred;   // centreOnScreen(size, available)
  };
  const Case cases[] = {
      {"fits as asked", {1400, 900}, fullHd, {1400, 900}, {260, 90, 1400, 900}},
      {"dashboard on 1080p with a top panel", {1400, 1175}, underTopPanel, {1400, 1048}, {260, 32, 1400, 1048}},
      {"wider and taller than a small screen", {1400, 1175}, {0, 0, 1024, 700}, {1024, 700}, {0, 0, 1024, 700}},
      {"on a second screen to the right", {1400, 1175}, secondScreen, {1280, 1024}, {1920, 0, 1280, 1024}},
      {"no screen known", {1400, 1175}, none, {1400, 1175}, {0, 0, 1400, 1175}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fitWindowSize(c.wanted, c.available), c.size);
    EXPECT_EQ(centreOnScreen(c.size, c.available), c.centred);
  }

  struct Move {
    const char* what;
    QRect frame;
    QRect available;
    QRect kept;
  };
  const Move moves[] = {
      {"inside stays", {100, 100, 480, 390}, fullHd, {100, 100, 480, 390}},
      {"header above the top panel comes down", {260, -63, 1400, 1000}, underTopPanel, {260, 32, 1400, 1000}},
      {"grown past the bottom moves up", {700, 600, 480, 650}, fullHd, {700, 430, 480, 650}},
      {"past the left and right edges", {-50, 10, 480, 390}, fullHd, {0, 10, 480, 390}},
      {"past the right edge", {1700, 10, 480, 390}, fullHd, {1440, 10, 480, 390}},
      {"too large keeps its top-left on the screen", {-300, -200, 1400, 1175}, {0, 0, 1024, 700}, {0, 0, 1400, 1175}},
      {"second screen", {1800, -20, 480, 390}, secondScreen, {1920, 0, 480, 390}},
      {"no screen known", {-50, -50, 480, 390}, none, {-50, -50, 480, 390}},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.what);
    EXPECT_EQ(keepOnScreen(m.frame, m.available), m.kept);
  }
}

TEST(WindowControls, MinimiseMaximiseAndCloseActOnTheirWindow) {
  KeepAppOnClose keep;
  QWidget window;
  new LGThemeScope(&window);
  window.resize(640, 400);
  auto* controls = new WindowControls(true, &window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  QTest::mouseClick(controls->minimiseButton(), Qt::LeftButton);
  EXPECT_TRUE(window.isMinimized());
  window.showNormal();

  ASSERT_NE(controls->maximiseButton(), nullptr);
  QTest::mouseClick(controls->maximiseButton(), Qt::LeftButton);
  EXPECT_TRUE(window.isMaximized());
  EXPECT_EQ(controls->maximiseButton()->toolTip(), QStringLiteral("Restore"));
  QTest::mouseClick(controls->maximiseButton(), Qt::LeftButton);
  EXPECT_FALSE(window.isMaximized());

  QTest::mouseClick(controls->closeButton(), Qt::LeftButton);
  EXPECT_FALSE(window.isVisible());
}

// The rectangle of `widget` in the coordinates of its window.
QRect inWindow(QWidget* widget) {
  return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

TEST(WindowControls, TheWizardCardHasNoMaximiseAndItsCloseEndsTheWindow) {
  KeepAppOnClose keep;
  VirtualClock clock;
  test::UiApp ui(clock);
  WindowControls* controls = ui.page().wizardView()->windowControls();
  ASSERT_TRUE(controls->isVisible());
  EXPECT_EQ(controls->maximiseButton(), nullptr) << "the wizard's window has a fixed size";
  // In the card's top-right corner, clear of the step indicator.
  const QRect at = inWindow(controls);
  EXPECT_LE(ui.page().width() - at.right(), 20);
  EXPECT_LE(at.top(), 20);
  WizardStepIndicator* indicator = ui.page().wizardView()->indicator();
  for (int step = 0; step < 3; ++step) {
    const QRect drawn(indicator->mapTo(&ui.page(), indicator->stepRect(step).topLeft()), indicator->stepRect(step).size());
    EXPECT_FALSE(at.intersects(drawn)) << "step " << step;
  }

  QTest::mouseClick(controls->minimiseButton(), Qt::LeftButton);
  EXPECT_TRUE(ui.page().isMinimized());
  ui.page().showNormal();
  QTest::mouseClick(controls->closeButton(), Qt::LeftButton);
  EXPECT_FALSE(ui.page().isVisible());
}

TEST(WindowControls, TheDashboardHeaderCarriesAllThreeInItsTopRightCorner) {
  VirtualClock clock;
  test::UiApp ui(clock);
  ui.platform.queueFile(test::chosenText(QStringLiteral("cluster.txt"), "10.0.0.1\n10.0.0.2\n"));
  test::await(ui.state().wizardChooseFile());
  test::await(ui.state().wizardUploadIp());
  test::await(ui.state().wizardRunDeploy());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.state().page().wizardActive; }, 5000));
  DashboardShell* shell = ui.page().dashboard();
  ASSERT_TRUE(shell->isVisible());
  WindowControls* controls = shell->windowControls();
  ASSERT_NE(controls->maximiseButton(), nullptr);
  EXPECT_EQ(controls->parentWidget(), shell->header());
  const QRect at = QRect(controls->mapTo(shell, QPoint(0, 0)), controls->size());
  const QRect header(shell->header()->pos(), shell->header()->size());
  EXPECT_EQ(at.right(), header.right());
  EXPECT_LT(at.bottom(), header.bottom());
  // The session chip ends before them.
  const QRect chip(shell->sessionChip()->mapTo(shell, QPoint(0, 0)), shell->sessionChip()->size());
  EXPECT_LT(chip.right(), at.left());
}

TEST(WindowKeys, ThePlatformCloseShortcutClosesTheWindow) {
  KeepAppOnClose keep;
  VirtualClock clock;
  test::UiApp ui(clock);
  ui.page().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&ui.page()));
  const QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Close);
  ASSERT_FALSE(keys.isEmpty());
  QTest::keySequence(&ui.page(), keys.first());
  EXPECT_FALSE(ui.page().isVisible()) << keys.first().toString().toStdString();
}

// Esc reaches the dialog from wherever the keyboard focus is inside it.
void pressEscapeIn(QDialog* dialog) {
  dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
  QWidget* focus = QApplication::focusWidget();
  QTest::keyClick(focus && dialog->isAncestorOf(focus) ? focus : dialog, Qt::Key_Escape);
}

TEST(WindowKeys, EscapeClosesTheUploadDialogAndTheReportPreview) {
  QWidget window;
  window.resize(1000, 800);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  test::ScriptedPlatform files;
  IpUploadDialog upload(std::make_shared<IpUploadDialogModel>(), files, &window);
  upload.open();
  ASSERT_NO_FATAL_FAILURE(pressEscapeIn(&upload));
  EXPECT_FALSE(upload.isVisible());
  EXPECT_EQ(upload.result(), QDialog::Rejected);
  EXPECT_FALSE(upload.confirmedDraft());

  QPointer<ReportPreviewDialog> preview =
      ReportPreviewDialog::openOver(&window, QStringLiteral("# Report\n\nAll checks passed.\n"));
  bool downloaded = false;
  QObject::connect(preview, &ReportPreviewDialog::downloadRequested, [&] { downloaded = true; });
  ASSERT_NO_FATAL_FAILURE(pressEscapeIn(preview));
  EXPECT_TRUE(QTest::qWaitFor([&] { return preview.isNull(); }, 1000)) << "the preview deletes itself when closed";
  EXPECT_FALSE(downloaded);
}

TEST(EmbeddedFonts, InterAndJetBrainsMonoComeFromTheExecutable) {
  const QStringList files = QDir(QStringLiteral(":/fonts")).entryList(QDir::Files);
  for (const char* file : {"Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf", "Inter-Bold.otf",
                           "JetBrainsMono-Regular.ttf", "JetBrainsMono-Bold.ttf"})
    EXPECT_TRUE(files.contains(QLatin1String(file))) << file;
  const QStringList families = loadEmbeddedFonts();
  EXPECT_TRUE(families.contains(QStringLiteral("Inter"))) << families.join(", ").toStdString();
  EXPECT_TRUE(families.contains(QStringLiteral("JetBrains Mono"))) << families.join(", ").toStdString();
  EXPECT_EQ(QFontInfo(sansFont(14, QFont::Medium)).family(), QStringLiteral("Inter"));
  EXPECT_EQ(QFontInfo(monoFont(12)).family(), QStringLiteral("JetBrains Mono"));
  EXPECT_EQ(QApplication::font().family(), QStringLiteral("Inter"));
}

TEST(FrameRefresh, ABurstRunsOnceAndALaterRequestWaitsForTheNextFrame) {
  QElapsedTimer clock;
  clock.start();
  QList<qint64> ranAt;
  FrameRefresh refresh([&] { ranAt << clock.nsecsElapsed(); }, nullptr);
  for (int i = 0; i < 1000; ++i) refresh.request();
  EXPECT_TRUE(ranAt.isEmpty()) << "never inside the turn that asked";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ranAt.isEmpty(); }, 1000));
  QTest::qWait(3 * FrameRefresh::kFrameMs);
  EXPECT_EQ(ranAt.size(), 1);

  // A request right after a refresh waits out the frame, and is not lost.
  refresh.request();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ranAt.size() == 2; }, 1000));
  refresh.request();
  refresh.request();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ranAt.size() == 3; }, 1000));
  // Less a little for the time between the refresh noting its start and this callback.
  EXPECT_GE(ranAt[2] - ranAt[1], (FrameRefresh::kFrameMs - 1) * 1000000LL);
  QTest::qWait(3 * FrameRefresh::kFrameMs);
  EXPECT_EQ(refresh.refreshes(), 3);
}

TEST(FrameRefresh, ManyPageChangesInOneTurnRedrawTheDashboardOnce) {
  VirtualClock clock;
  test::UiApp ui(clock);
  const FrameRefresh& dashboard = ui.page().dashboard()->refresher();
  test::UiApp::settle(3 * FrameRefresh::kFrameMs);
  const int before = dashboard.refreshes();
  for (int i = 0; i < 200; ++i) ui.state().dismissSupportPrompt();
  EXPECT_EQ(dashboard.refreshes(), before);
  test::UiApp::settle(5 * FrameRefresh::kFrameMs);
  EXPECT_EQ(dashboard.refreshes(), before + 1);
}

}  // namespace
}  // namespace orvane
