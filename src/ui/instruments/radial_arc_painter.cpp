#include "ui/instruments/radial_arc_painter.h"

#include "ui/instruments/instrument_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <algorithm>

namespace orvane {

using namespace instrument;

namespace {

const QColor kTrackColor = QColor::fromRgba(0xFFDCDCE0);
// Each segment reaches this far into the next one so that no seam shows between them.
const double kOverlapDegrees = qRadiansToDegrees(0.02);
// Below this the fill would be a dot of round caps.
constexpr double kMinFill = 0.001;

}  // namespace

double RadialArcPainter::radius(QSizeF size) { return (size.width() - 24) / 2 * 0.72; }

QPointF RadialArcPainter::centre(QSizeF size) {
  const double captionHeight = textSize(QString(), captionFont()).height();
  return {size.width() / 2, kCaptionY + captionHeight + 10 + radius(size)};
}

void RadialArcPainter::paint(QPainter& painter, QSizeF size) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  drawText(painter, {kCaptionX, kCaptionY}, label, captionFont(), QColor::fromRgba(kCaptionColor));

  const QPointF c = centre(size);
  const double r = radius(size);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(kTrackColor, kStrokeWidth, Qt::SolidLine, Qt::RoundCap));
  painter.drawPath(arcPath(c, r, kStartDegrees, kSweepDegrees));

  const double v = std::clamp(value, 0.0, 1.0);
  if (v > kMinFill) {
    const double step = kSweepDegrees * v / kSegments;
    for (int i = 0; i < kSegments; ++i) {
      const bool end = i == 0 || i == kSegments - 1;
      const QColor color = arcColor((i + 0.5) / kSegments * v);
      painter.setPen(QPen(color, kStrokeWidth, Qt::SolidLine, end ? Qt::RoundCap : Qt::FlatCap));
      painter.drawPath(arcPath(c, r, kStartDegrees + i * step, step + kOverlapDegrees));
    }
  }

  const QString number = valueText.value_or(kNoValue);
  const QSizeF numberSize = textSize(number, numberFont());
  const QSizeF unitSize = textSize(unit, unitFont());
  const double top = c.y() - (numberSize.height() + 2 + unitSize.height()) / 2;
  drawText(painter, {c.x() - numberSize.width() / 2, top}, number, numberFont(), QColor::fromRgba(kNumberColor));
  drawText(painter, {c.x() - unitSize.width() / 2, top + numberSize.height() + 2}, unit, unitFont(),
           QColor::fromRgba(kUnitColor));
  painter.restore();
}

bool RadialArcPainter::shouldRepaint(const RadialArcPainter& previous) const {
  return value != previous.value || valueText != previous.valueText;
}

}  // namespace orvane
