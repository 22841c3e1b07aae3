#include "cluster/api_provider.h"
#include "support/await.h"
#include "support/qt_printers.h"
#include "ui/dashboard/dashboard_shell.h"
#include "ui/qt_platform_services.h"
#include "ui_fixture.h"

#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace orvane {
namespace {

bool fixedAt(const QWidget& w, QSize size) {
  return w.size() == size && w.minimumSize() == size && w.maximumSize() == size;
}

// The app on the real Qt window services, as the desktop entry starts it.
TEST(DesktopWindow, OpensFixedWithoutTitleBarAndGrowsIntoAResizableDashboard) {
  VirtualClock clock;
  QtPlatformServices platform;
  auto fake = std::make_unique<test::FakeOrvaneApi>(clock);
  OrvanePrototypeApp app(std::make_unique<ApiProvider>(std::move(fake)), platform, clock);
  platform.setWindow(&app.page());
  QList<QSize> sizes;
  app.page().installEventFilter(new test::ResizeRecorder(&app.page(), &sizes));
  app.start();

  EXPECT_TRUE(app.page().isVisible());
  EXPECT_TRUE(app.page().windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(app.page().windowTitle(), QStringLiteral("Helvo Orvane"));
  EXPECT_TRUE(fixedAt(app.page(), QSize(480, 390)));
  ASSERT_FALSE(sizes.isEmpty());
  EXPECT_EQ(sizes.first(), QSize(480, 340));

  app.state().toggleSshSettings();
  EXPECT_TRUE(fixedAt(app.page(), QSize(480, 578)));

  // The offscreen screen is smaller than the dashboard, as a laptop's is.
  const QRect screen = app.page().screen()->availableGeometry();
  ASSERT_LT(screen.height(), 1175);
  ASSERT_LT(screen.width(), 1400);

  // A wizard card taller than the screen: as tall as the screen, moved back onto it.
  app.page().move(screen.topLeft() + QPoint(10, screen.height() / 2));
  platform.setWindowSize(QSize(480, 2000));
  EXPECT_TRUE(fixedAt(app.page(), QSize(480, screen.height())));
  EXPECT_TRUE(screen.contains(app.page().frameGeometry()));

  // The move to the dashboard: resizable, as large as the screen allows, centred on it with
  // its header (the top edge) on the screen.
  platform.setWindowResizable(true);
  platform.setWindowSize(QSize(1400, 1175));
  platform.centerWindow();
  EXPECT_EQ(app.page().size(), screen.size());
  EXPECT_EQ(app.page().maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  EXPECT_EQ(app.page().frameGeometry(), screen);
  EXPECT_TRUE(screen.contains(app.page().dashboard()->header()->mapToGlobal(QPoint(0, 0))));
}

TEST(DesktopWindow, TheFileDialogGivesTheChosenFilesNameAndBytes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile file(dir.filePath(QStringLiteral("nodes.csv")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("10.0.0.1,a\n");
  file.close();

  QWidget window;
  window.show();
  QtPlatformServices platform(&window);
  QTimer::singleShot(0, [&] {
    auto* dialog = window.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameFilters(), QStringList{"IP lists (*.txt *.csv)"});
    dialog->selectFile(file.fileName());
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it
  });
  const std::optional<ChosenFile> chosen = test::await(platform.chooseFile({"txt", "csv"}, 1024));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->name, QStringLiteral("nodes.csv"));
  EXPECT_EQ(chosen->bytes, QByteArray("10.0.0.1,a\n"));

  QTimer::singleShot(0, [&] { window.findChild<QFileDialog*>()->reject(); });
  EXPECT_FALSE(test::await(platform.chooseFile({"txt", "csv"}, 1024)));
}

}  // namespace
}  // namespace orvane
