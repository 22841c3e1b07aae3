#include "ui/kit/faux_glass.h"
#include "ui/kit/glass_button.h"
#include "ui/kit/glass_chip.h"
#include "ui/kit/glass_panel.h"
#include "ui/kit/lg_theme.h"
#include "ui/wizard/wizard_button.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvane {
namespace {

// A themed root to host one component, rendered over a known ground.
struct Kit : ::testing::Test {
  QWidget root;
  Kit() {
    new LGThemeScope(&root);
    root.resize(240, 120);
  }
  QImage render(QWidget* w, QColor ground = Qt::white) {
    QImage image(w->size(), QImage::Format_ARGB32);
    image.fill(ground);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  }
  // `color` at its alpha over white, as the screen shows it.
  static QColor overWhite(QColor color) {
    const qreal a = color.alphaF();
    return QColor::fromRgbF(float(color.redF() * a + (1 - a)), float(color.greenF() * a + (1 - a)),
                            float(color.blueF() * a + (1 - a)));
  }
};

void expectNear(QColor actual, QColor expected, int tolerance = 3) {
  EXPECT_NEAR(actual.red(), expected.red(), tolerance) << actual.name().toStdString() << " vs "
                                                       << expected.name().toStdString();
  EXPECT_NEAR(actual.green(), expected.green(), tolerance);
  EXPECT_NEAR(actual.blue(), expected.blue(), tolerance);
  EXPECT_NEAR(actual.alpha(), expected.alpha(), tolerance);
}

TEST(LGTheme, PaletteAndDerivedColours) {
  const LGTheme& theme = LGTheme::instance();
  EXPECT_EQ(theme.accent.rgba(), 0xFF2ABFBFu);
  EXPECT_EQ(theme.danger.rgba(), 0xFFFF5252u);
  EXPECT_EQ(theme.dialogBarrier.rgba(), 0x80000000u);
  EXPECT_EQ(theme.caption.rgba(), 0xFF999999u);
  EXPECT_EQ(theme.panelBorderOpacity, 0.15);
  EXPECT_EQ(theme.buttonText(), withAlpha(QColor::fromRgba(0xFF1A1A1A), 0.9));
  EXPECT_EQ(theme.buttonTextDisabled(), withAlpha(QColor::fromRgba(0xFF1A1A1A), 0.3));
  EXPECT_EQ(theme.bgGradientColors().size(), 3);
  EXPECT_TRUE(theme.hoverLiftShadow().isEmpty());
}

TEST_F(Kit, AGlassButtonWithoutActionIgnoresTapsAndKeepsItsFaintLook) {
  auto* button = new GlassButton(QStringLiteral("Retry"), &root);
  button->resize(160, 40);
  button->setEnabled(false);
  root.show();
  QSignalSpy clicked(button, &QAbstractButton::clicked);
  QTest::mouseMove(button, button->rect().center());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 0);
  EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
  // Fill at the left end, clear of the label: the accent at 0.06.
  expectNear(render(button).pixelColor(12, 20), overWhite(withAlpha(LGTheme::instance().accent, 0.06)));

  button->setEnabled(true);
  EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);
  expectNear(render(button).pixelColor(12, 20), overWhite(withAlpha(LGTheme::instance().accent, 0.1)));
}

TEST_F(Kit, ABusyWizardButtonShowsOnlyTheGreySpinnerAndIgnoresTaps) {
  auto* button = new WizardButton(QStringLiteral("Upload & Verify"), std::nullopt, &root);
  button->resize(240, WizardButton::kHeight);
  root.show();
  QSignalSpy clicked(button, &QAbstractButton::clicked);
  expectNear(render(button).pixelColor(30, 22), QColor(Qt::black));

  button->setBusy(true);
  const QColor busyFill = QColor::fromRgba(0xFFE0E0E0);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const QColor c = render(button).pixelColor(30, 22);
        return std::abs(c.red() - busyFill.red()) <= 3 && std::abs(c.green() - busyFill.green()) <= 3 &&
               std::abs(c.blue() - busyFill.blue()) <= 3;
      },
      5000));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 0);
  const QImage image = render(button);
  expectNear(image.pixelColor(30, 22), QColor::fromRgba(0xFFE0E0E0));
  // No label: away from the centred spinner the pill is plain fill.
  for (int x = 40; x < 100; x += 4) expectNear(image.pixelColor(x, 22), QColor::fromRgba(0xFFE0E0E0));

  button->setBusy(false);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);
}

TEST_F(Kit, AChipTakesBorderAndTextFromItsColourOrTheNeutralOnes) {
  GlassChip neutral(QStringLiteral("NO ISSUES"), std::nullopt, &root);
  neutral.resize(neutral.sizeHint());
  const QImage plain = render(&neutral);
  // The left border at mid-height, straight part of the pill's curve.
  expectNear(plain.pixelColor(0, neutral.height() / 2), overWhite(withAlpha(QColor::fromRgba(0xFF1A1A2E), 0.15)), 12);

  GlassChip red(QStringLiteral("2 ISSUES"), QColor::fromRgba(0xFFFF5252), &root);
  red.resize(red.sizeHint());
  expectNear(render(&red).pixelColor(0, red.height() / 2), overWhite(withAlpha(QColor::fromRgba(0xFFFF5252), 0.3)), 12);
}

TEST_F(Kit, PanelWithZeroOpacityShowsOnlyItsBorderAndFauxGlassDefaults) {
  GlassPanel panel(&root);
  panel.resize(100, 60);
  panel.setOpacity(0.0);
  const QImage outline = render(&panel, Qt::transparent);
  EXPECT_EQ(outline.pixelColor(50, 30).alpha(), 0);
  expectNear(outline.pixelColor(50, 0), withAlpha(Qt::black, 0.15), 20);

  FauxGlass box(&root);
  box.resize(100, 60);
  expectNear(render(&box).pixelColor(50, 30), overWhite(withAlpha(QColor::fromRgba(0xFFF5F5F5), 0.9)));
  box.setLeftBorder(QColor::fromRgba(0xFFFF5252));
  expectNear(render(&box).pixelColor(1, 30), QColor::fromRgba(0xFFFF5252));
}

}  // namespace
}  // namespace orvane
