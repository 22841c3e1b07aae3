#include "ui/wizard/ip_upload_dialog.h"
#include "common/wait_for.h"
#include "support/scripted_platform.h"
#include "ui/kit/glass_button.h"
#include "ui/kit/glass_panel.h"
#include "ui/kit/lg_theme.h"
#include "ui/qt_platform_services.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct IpUploadDialogTest : ::testing::Test {
  test::ScriptedPlatform files;
  std::shared_ptr<IpUploadDialogModel> model = std::make_shared<IpUploadDialogModel>();
  IpUploadDialog dialog{model, files};

  IpUploadDialogTest() {
    dialog.show();
    QApplication::processEvents();
  }
  static void click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }
};

TEST_F(IpUploadDialogTest, UploadNeedsAFileThenConfirmsTheChosenDraft) {
  EXPECT_EQ(dialog.panel()->width(), 400);
  EXPECT_FALSE(dialog.draftNameLabel()->isVisible());
  click(dialog.uploadButton());
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.errorLabel()->isVisible());
  EXPECT_EQ(dialog.errorLabel()->text(), QStringLiteral("Please choose a file first."));
  EXPECT_EQ(dialog.errorLabel()->palette().color(QPalette::WindowText), QColor::fromRgba(0xFFFF5252));

  files.queueFile(test::chosenText(QStringLiteral("cluster.csv"), "10.0.0.1\n10.0.0.2\nnot a host\n"));
  click(dialog.chooseButton());
  QTRY_VERIFY(dialog.draftNameLabel()->isVisible());
  EXPECT_EQ(dialog.draftNameLabel()->text(), QStringLiteral("cluster.csv"));
  EXPECT_EQ(dialog.draftCountLabel()->text(), QStringLiteral("Detected IPs: 2"));
  EXPECT_EQ(dialog.errorLabel()->text(), QStringLiteral("Invalid host format: not a host"));

  click(dialog.uploadButton());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  ASSERT_TRUE(dialog.confirmedDraft());
  EXPECT_EQ(dialog.confirmedDraft()->hosts, QStringList({"10.0.0.1", "10.0.0.2"}));
}

TEST_F(IpUploadDialogTest, ATapOutsideThePanelOrCancelClosesWithoutAResult) {
  const QImage image = dialog.grab().toImage();
  EXPECT_EQ(image.pixelColor(2, 2), QColor::fromRgba(0x80000000));  // the dimmed barrier
  files.queueFile(test::chosenText(QStringLiteral("a.txt"), "h1\n"));
  click(dialog.chooseButton());
  QTRY_VERIFY(model->draft().has_value());
  QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(dialog.confirmedDraft());

  IpUploadDialog again(std::make_shared<IpUploadDialogModel>(), files);
  again.show();
  click(again.cancelButton());
  EXPECT_EQ(again.result(), QDialog::Rejected);
}

TEST(QtIpUploadDialogTest, ThePlatformRunsTheDialogOverItsWindow) {
  QWidget window;
  new LGThemeScope(&window);
  window.resize(700, 500);
  window.show();
  QtPlatformServices platform(&window);
  QCoro::Task<std::optional<IpUploadDraft>> running =
      platform.runIpUploadDialog(std::make_shared<IpUploadDialogModel>());
  IpUploadDialog* dialog = window.findChild<IpUploadDialog*>();
  ASSERT_NE(dialog, nullptr);
  QTRY_VERIFY(dialog->isVisible());
  EXPECT_EQ(dialog->size(), window.size());
  QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
  EXPECT_FALSE(waitForTask(std::move(running)));
}

}  // namespace
}  // namespace orvane
