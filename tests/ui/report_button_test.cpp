#include "ui/report/report_button.h"
#include "support/qt_printers.h"
#include "ui/kit/lg_theme.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvane {
namespace {

using Face = ReportButton::Face;

struct ReportButtonTest : ::testing::Test {
  QWidget root;
  ReportButton* button;
  ReportButtonTest() {
    new LGThemeScope(&root);
    root.resize(360, 80);
    button = new ReportButton(&root);
    button->setGeometry(10, 10, 340, ReportButton::kHeight);
    root.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&root));
  }
  QImage render() {
    QImage image(button->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    button->render(&image);
    return image;
  }
  // The fill at the left end of the pill, clear of icon and text, over white.
  QColor fill() { return render().pixelColor(24, ReportButton::kHeight / 2); }
  // The lightest and darkest grey of the content (icon and text) in the middle of the pill.
  std::pair<int, int> contentRange() {
    const QImage image = render();
    int lightest = 0, darkest = 255;
    for (int x = 60; x < image.width() - 60; ++x)
      for (int y = 12; y < image.height() - 12; ++y) {
        const int v = qGray(image.pixel(x, y));
        lightest = std::max(lightest, v);
        darkest = std::min(darkest, v);
      }
    return {lightest, darkest};
  }
};

bool near(QColor actual, QColor expected) {
  return std::abs(actual.red() - expected.red()) <= 3 && std::abs(actual.green() - expected.green()) <= 3 &&
         std::abs(actual.blue() - expected.blue()) <= 3;
}

void expectNear(QColor actual, QColor expected) {
  EXPECT_NEAR(actual.red(), expected.red(), 3)
      << actual.name().toStdString() << " vs " << expected.name().toStdString();
  EXPECT_NEAR(actual.green(), expected.green(), 3);
  EXPECT_NEAR(actual.blue(), expected.blue(), 3);
}

TEST_F(ReportButtonTest, FaceFollowsTheFirstConditionThatHolds) {
  const struct {
    ActionState state;
    bool enabled, generating, ready;
    Face face;
    const char* label;
  } cases[] = {
      {ActionState::inProgress, false, true, false, Face::generating, "AI generating report..."},
      {ActionState::completed, true, true, true, Face::generating, "AI generating report..."},
      {ActionState::completed, true, false, true, Face::download, "Download Report"},
      {ActionState::available, true, false, true, Face::download, "Download Report"},
      {ActionState::completed, true, false, false, Face::generated, "Report Generated"},
      {ActionState::available, true, false, false, Face::generate, "Generate Report"},
      {ActionState::locked, false, false, false, Face::generate, "Generate Report"},
      {ActionState::failed, true, false, false, Face::generate, "Generate Report"},
  };
  for (const auto& c : cases) {
    button->setInputs(c.state, c.enabled, c.generating, c.ready);
    EXPECT_EQ(button->face(), c.face) << c.label;
    EXPECT_EQ(button->label(), QString::fromUtf8(c.label));
  }
}

TEST_F(ReportButtonTest, ColoursPerStateFadeIn) {
  const struct {
    ActionState state;
    bool enabled;
    QColor fillOverWhite;
    int content;  // grey level of text and icon
  } cases[] = {
      {ActionState::locked, false, QColor(235, 235, 235), 153},     // (204,204,204) at 40 %
      {ActionState::available, false, QColor(179, 179, 179), 255},  // black at 30 %
      {ActionState::available, true, QColor(0, 0, 0), 255},
      {ActionState::completed, true, QColor(0, 0, 0), 255},
  };
  for (const auto& c : cases) {
    const QColor before = fill();
    button->setInputs(c.state, c.enabled, false, false);
    // The fill changes over time, not at once.
    if (before != c.fillOverWhite) expectNear(fill(), before);
    EXPECT_TRUE(QTest::qWaitFor([&] { return near(fill(), c.fillOverWhite); }, 5000))
        << "the fill stopped at " << fill().name().toStdString() << ", not " << c.fillOverWhite.name().toStdString();
    EXPECT_EQ(qGray(button->contentColor().rgb()), c.content);
    const auto [lightest, darkest] = contentRange();
    if (c.content == 153) {
      EXPECT_NEAR(darkest, 153, 12);
      EXPECT_NEAR(lightest, 235, 3);
    } else {
      EXPECT_EQ(lightest, 255);
    }
  }
}

TEST_F(ReportButtonTest, TapsAndPointerOnlyWhileEnabled) {
  QSignalSpy tapped(button, &ReportButton::tapped);
  button->setInputs(ActionState::locked, false, false, false);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(tapped.count(), 0);
  EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);

  button->setInputs(ActionState::available, true, false, false);
  EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(tapped.count(), 1);

  // While the report is being written the action is in progress and not enabled.
  button->setInputs(ActionState::inProgress, false, true, false);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(tapped.count(), 1);

  // Once ready it reopens the preview.
  button->setInputs(ActionState::completed, true, false, true);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(tapped.count(), 2);
  EXPECT_EQ(button->height(), ReportButton::kHeight);
}

TEST_F(ReportButtonTest, TheSpinnerTurnsWhileGenerating) {
  button->setInputs(ActionState::inProgress, false, true, false);
  const QImage first = render();
  EXPECT_TRUE(QTest::qWaitFor([&] { return render() != first; }, 5000)) << "the spinner did not turn";
  button->setInputs(ActionState::completed, true, false, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return near(fill(), QColor(Qt::black)); }, 5000)) << fill().name().toStdString();
  const QImage still = render();
  QTest::qWait(300);  // longer than the spinner took to move above
  EXPECT_EQ(still, render());
}

}  // namespace
}  // namespace orvane
