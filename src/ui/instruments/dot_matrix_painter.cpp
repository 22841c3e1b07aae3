#include "ui/instruments/dot_matrix_painter.h"

#include "ui/kit/fonts.h"
#include "ui/instruments/instrument_style.h"
#include "ui/kit/lg_theme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orvane {

using namespace instrument;

namespace {

const QColor kUnlitColor = QColor::fromRgba(0xFFE8E8E8);
const QColor kTotalColor = QColor::fromRgba(0xFFBBBBBB);
constexpr double kGridTop = 60;
constexpr double kGridBottomMargin = 8;
constexpr double kSideMargin = 12;

double gridExtent(int dots) { return (dots - 1) * DotMatrixPainter::kPitch + 2 * DotMatrixPainter::kDotRadius; }

}  // namespace

double DotMatrixPainter::fraction() const {
  const double f = usedGb / totalGb;
  return std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
}

QColor DotMatrixPainter::fillColor() const {
  const QColor green = QColor::fromRgba(kGreen), orange = QColor::fromRgba(kOrange), red = QColor::fromRgba(kRed);
  const double f = fraction();
  return f <= 0.7 ? lerp(green, orange, f / 0.7) : lerp(orange, red, (f - 0.7) / 0.3);
}

int DotMatrixPainter::litDots(QSize grid) const {
  return int(std::lround(grid.width() * grid.height() * fraction()));
}

QString DotMatrixPainter::numberText() const { return usedGb > 0 ? QString::number(usedGb, 'f', 1) : kNoValue; }
QString DotMatrixPainter::percentText() const { return QString::number(fraction() * 100, 'f', 1) + u'%'; }
QString DotMatrixPainter::totalText() const {
  return QStringLiteral("/ ") + QString::number(totalGb, 'f', 0) + QStringLiteral(" GB");
}

QSize DotMatrixPainter::grid(QSizeF size) {
  const int columns = int(std::floor((size.width() - 2 * kSideMargin + 3) / kPitch));
  const int rows = int(std::floor((size.height() - kGridBottomMargin - kGridTop + 3) / kPitch));
  return {std::clamp(columns, 1, kMaxColumns), std::clamp(rows, 1, kMaxRows)};
}

QPointF DotMatrixPainter::firstDotCentre(QSizeF size) {
  const QSize g = grid(size);
  const double left = kSideMargin + (size.width() - 2 * kSideMargin - gridExtent(g.width())) / 2;
  const double top = kGridTop + (size.height() - kGridBottomMargin - kGridTop - gridExtent(g.height())) / 2;
  return {left + kDotRadius, top + kDotRadius};
}

void DotMatrixPainter::paint(QPainter& painter, QSizeF size) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  drawText(painter, {kCaptionX, kCaptionY}, QStringLiteral("Memory"), captionFont(), QColor::fromRgba(kCaptionColor));
  const double captionHeight = textSize(QString(), captionFont()).height();
  const QColor fill = fillColor();

  // The number, then " GB  " and the percentage sitting on a line 2 px above its bottom.
  const QString number = numberText();
  const QSizeF numberSize = textSize(number, numberFont());
  const QPointF numberAt(kCaptionX, kCaptionY + captionHeight + 2);
  drawText(painter, numberAt, number, numberFont(), QColor::fromRgba(kNumberColor));
  const QString gb = QStringLiteral(" GB  ");
  const QFont percentFont = sansFont(10, QFont::Medium);
  const double suffixHeight = std::max(textSize(gb, unitFont()).height(), textSize(QString(), percentFont).height());
  const QPointF suffixAt(numberAt.x() + numberSize.width() + 2, numberAt.y() + numberSize.height() - 2 - suffixHeight);
  drawText(painter, suffixAt, gb, unitFont(), QColor::fromRgba(kUnitColor));
  drawText(painter, suffixAt + QPointF(textSize(gb, unitFont()).width(), 0), percentText(), percentFont,
           withAlpha(fill, 0.7));

  const QString total = totalText();
  const QFont totalFont = sansFont(9, QFont::Medium);
  drawText(painter, {size.width() - kSideMargin - textSize(total, totalFont).width(), kCaptionY}, total, totalFont,
           kTotalColor);

  const QSize g = grid(size);
  const QPointF first = firstDotCentre(size);
  const int lit = litDots(g);
  painter.setPen(Qt::NoPen);
  for (int column = 0; column < g.width(); ++column) {
    for (int fromBottom = 0; fromBottom < g.height(); ++fromBottom) {
      const int index = g.height() * column + fromBottom;
      const QPointF centre = first + QPointF(column * kPitch, (g.height() - 1 - fromBottom) * kPitch);
      painter.setBrush(index < lit ? fill : kUnlitColor);
      painter.drawEllipse(centre, kDotRadius, kDotRadius);
    }
  }
  painter.restore();
}

bool DotMatrixPainter::shouldRepaint(const DotMatrixPainter& previous) const { return usedGb != previous.usedGb; }

}  // namespace orvane
