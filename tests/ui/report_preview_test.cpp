#include "support/qt_printers.h"
#include "ui/kit/inert_text_document.h"
#include "ui/report/report_preview_dialog.h"

#include <QAbstractButton>
#include <QFile>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>
#include <QTextTable>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

namespace orvane {
namespace {

const char* kReport =
    "# GPU Cluster Performance & Validation Report\n\n"
    "**Session:** sess-42\n\n"
    "---\n\n"
    "## Executive Summary\n\n"
    "Overall validation status: **FAILED**.\n\n"
    "| Metric | Value | Unit | Status |\n"
    "|--------|-------|------|--------|\n"
    "| FP16 Compute | 989.5 | TFLOPS | FAILED |\n"
    "| TDP | 700.0 | W | FAILED |\n\n"
    "- **TDP:** 700.0 W\n"
    "- *emphasis* in a bullet\n";

QAbstractButton* button(QWidget* dialog, const QString& text) {
  for (auto* b : dialog->findChildren<QAbstractButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

QTextFragment fragment(QTextDocument* document, const QString& text) {
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().text().contains(text)) return it.fragment();
  return {};
}

struct PreviewTest : ::testing::Test {
  QWidget window;
  PreviewTest() {
    window.resize(1200, 800);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
};

TEST_F(PreviewTest, OpensModalWithTheReportFormatted) {
  ReportPreviewDialog* dialog = ReportPreviewDialog::openOver(&window, QString::fromUtf8(kReport));
  QPointer<ReportPreviewDialog> guard(dialog);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->isModal());
  EXPECT_EQ(dialog->size(), QSize(720, 600));
  ASSERT_TRUE(button(dialog, QStringLiteral("Close")));
  ASSERT_TRUE(button(dialog, QStringLiteral("Download PDF")));

  QTextDocument* document = dialog->document();
  EXPECT_EQ(document->documentMargin(), 16);
  const QString plain = document->toPlainText();
  for (const char* markup : {"# ", "**", "|", "---", "- "})
    EXPECT_FALSE(plain.contains(QString::fromUtf8(markup))) << markup;
  EXPECT_EQ(document->begin().blockFormat().headingLevel(), 1);
  EXPECT_EQ(fragment(document, QStringLiteral("FAILED")).charFormat().fontWeight(), QFont::Bold);
  EXPECT_TRUE(fragment(document, QStringLiteral("emphasis")).charFormat().fontItalic());

  int tables = 0, lists = 0, rules = 0;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    lists += block.textList() != nullptr;
    rules += block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
  }
  for (QTextFrame* frame : document->rootFrame()->childFrames()) {
    if (auto* table = qobject_cast<QTextTable*>(frame)) {
      ++tables;
      EXPECT_EQ(table->rows(), 3);
      EXPECT_EQ(table->columns(), 4);
    }
  }
  EXPECT_EQ(tables, 1);
  EXPECT_EQ(lists, 2);
  EXPECT_EQ(rules, 1);

  // The close cross closes it and nothing is downloaded.
  QSignalSpy download(dialog, &ReportPreviewDialog::downloadRequested);
  QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("closeCross")), Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(download.count(), 0);
  QTest::qWait(0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
}

TEST_F(PreviewTest, DownloadClosesFirstThenHandsOverTheSameText) {
  ReportPreviewDialog dialog(QString::fromUtf8(kReport), &window);
  dialog.open();
  bool visibleAtRequest = true;
  QString requested;
  QObject::connect(&dialog, &ReportPreviewDialog::downloadRequested, [&](const QString& markdown) {
    visibleAtRequest = dialog.isVisible();
    requested = markdown;
  });
  QTest::mouseClick(button(&dialog, QStringLiteral("Download PDF")), Qt::LeftButton);
  EXPECT_EQ(requested, QString::fromUtf8(kReport));
  EXPECT_FALSE(visibleAtRequest);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  dialog.open();
  QSignalSpy download(&dialog, &ReportPreviewDialog::downloadRequested);
  QTest::mouseClick(button(&dialog, QStringLiteral("Close")), Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(download.count(), 0);
}

TEST_F(PreviewTest, StaysInsideASmallWindow) {
  window.resize(600, 500);
  ReportPreviewDialog dialog(QStringLiteral("# R\n"), &window);
  EXPECT_EQ(dialog.size(), QSize(520, 452));
}

// Watches one file for anyone opening or reading it.
class FileWatch {
 public:
  explicit FileWatch(const QString& path) : m_fd(inotify_init1(IN_NONBLOCK)) {
    inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
  }
  ~FileWatch() { ::close(m_fd); }
  bool touched() {
    char buffer[4096];
    return ::read(m_fd, buffer, sizeof buffer) > 0;
  }

 private:
  int m_fd;
};

QString imageMarkdown(const QString& path, int port) {
  return QStringLiteral(
             "# R\n\n![local](%1)\n\n![file](file://%1)\n\n<img src=\"%1\">\n\n![remote](http://127.0.0.1:%2/x.png)\n\n"
             "[link](http://127.0.0.1:%2/page)\n")
      .arg(path)
      .arg(port);
}

void paintDocument(QTextDocument& document) {
  QImage image(600, 400, QImage::Format_ARGB32);
  QPainter painter(&image);
  document.drawContents(&painter);
}

TEST_F(PreviewTest, ACloudReportLoadsNoFileAndNoUrlItNames) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("secret.png"));
  QImage(4, 4, QImage::Format_ARGB32).save(path);
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  const QString markdown = imageMarkdown(path, server.serverPort());

  // The watch sees a plain document read the image: it would see the preview do so too.
  {
    FileWatch watch(path);
    QTextDocument plain;
    plain.setMarkdown(markdown);
    paintDocument(plain);
    EXPECT_TRUE(watch.touched());
  }

  FileWatch watch(path);
  {
    ReportPreviewDialog dialog(markdown, &window);
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.grab();
    QTest::qWait(300);
    paintDocument(*dialog.document());
  }
  InertTextDocument inert;
  inert.setMarkdown(markdown);
  paintDocument(inert);
  EXPECT_FALSE(watch.touched());
  EXPECT_FALSE(server.waitForNewConnection(200));
  EXPECT_FALSE(server.hasPendingConnections());
}

}  // namespace
}  // namespace orvane
