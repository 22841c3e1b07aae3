#include "ui/instruments/gauge_painter.h"

#include "ui/instruments/instrument_style.h"
#include "ui/kit/lg_theme.h"

#include <QConicalGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace orvane {

using instrument::arcPath;
using instrument::polar;

namespace {

// Runs from `color` at 60 % at the start of the fill to full `color` at its end. A conical
// gradient turns counter-clockwise from its angle, so it starts at the fill's end; the
// round cap past the end keeps the full colour and the one before the start the faint one.
QConicalGradient fillGradient(QPointF centre, QColor color, double sweepDegrees) {
  const double endDegrees = GaugePainter::kStartDegrees + sweepDegrees;
  QConicalGradient gradient(centre, -endDegrees);
  const double span = sweepDegrees / 360.0;
  const double gapMiddle = (span + 1.0) / 2.0;
  const QColor faint = withAlpha(color, 0.6 * color.alphaF());
  gradient.setColorAt(0.0, color);
  gradient.setColorAt(span, faint);
  gradient.setColorAt(gapMiddle, faint);
  gradient.setColorAt(std::min(gapMiddle + 1e-4, 1.0), color);
  gradient.setColorAt(1.0, color);
  return gradient;
}

}  // namespace

void GaugePainter::paint(QPainter& painter, QSizeF size) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  const QPointF centre(size.width() / 2, size.height() / 2);
  const double side = std::min(size.width(), size.height());
  const double radius = (side - strokeWidth) / 2;

  painter.setPen(QPen(trackColor, strokeWidth, Qt::SolidLine, Qt::RoundCap));
  painter.drawPath(arcPath(centre, radius, kStartDegrees, kSweepDegrees));

  if (value > 0) {
    const double sweep = std::clamp(value, 0.0, 1.0) * kSweepDegrees;
    painter.setPen(QPen(QBrush(fillGradient(centre, color, sweep)), strokeWidth, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(arcPath(centre, radius, kStartDegrees, sweep));
  }

  painter.setPen(QPen(withAlpha(trackColor, 0.5 * trackColor.alphaF()), 1.5, Qt::SolidLine, Qt::RoundCap));
  const double inner = radius + strokeWidth / 2 + 3;
  const double outer = radius + strokeWidth / 2 + 8;
  for (int k = 0; k <= 4; ++k) {
    const double angle = kStartDegrees + k / 4.0 * kSweepDegrees;
    painter.drawLine(polar(centre, inner, angle), polar(centre, outer, angle));
  }
  painter.restore();
}

bool GaugePainter::shouldRepaint(const GaugePainter& previous) const {
  return value != previous.value || color != previous.color;
}

}  // namespace orvane
