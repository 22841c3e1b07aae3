#include "ui/instruments/instrument_style.h"

#include "ui/kit/fonts.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace orvane::instrument {

namespace {

int lerpChannel(int a, int b, double t) { return int(std::lround(a + (b - a) * t)); }

// Cubic Bézier easing from (0, 0) to (1, 1) with the two given control points.
QEasingCurve bezier(QPointF c1, QPointF c2) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
  return curve;
}

double ease(const QEasingCurve& curve, double t) { return curve.valueForProgress(std::clamp(t, 0.0, 1.0)); }

}  // namespace

QColor lerp(QColor a, QColor b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return QColor(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t),
                lerpChannel(a.blue(), b.blue(), t), lerpChannel(a.alpha(), b.alpha(), t));
}

QColor arcColor(double t) {
  const QColor red = QColor::fromRgba(kRed), orange = QColor::fromRgba(kOrange), green = QColor::fromRgba(kGreen);
  if (t <= 0.4) return red;
  if (t <= 0.6) return lerp(red, orange, (t - 0.4) / 0.2);
  if (t <= 0.78) return lerp(orange, green, (t - 0.6) / 0.18);
  return green;
}

QFont captionFont() { return withLetterSpacing(sansFont(9, QFont::DemiBold), 0.5); }
QFont numberFont() { return sansFont(22, QFont::DemiBold); }
QFont unitFont() { return sansFont(10, QFont::Medium); }

QSizeF textSize(const QString& text, const QFont& font) {
  const QFontMetricsF metrics(font);
  return {metrics.horizontalAdvance(text), metrics.height()};
}

void drawText(QPainter& painter, QPointF topLeft, const QString& text, const QFont& font, const QColor& color) {
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(topLeft + QPointF(0, QFontMetricsF(font).ascent()), text);
}

QPointF polar(QPointF centre, double radius, double degrees) {
  const double a = qDegreesToRadians(degrees);
  return centre + QPointF(radius * std::cos(a), radius * std::sin(a));
}

// Qt counts angles counter-clockwise, hence the signs.
QPainterPath arcPath(QPointF centre, double radius, double startDegrees, double sweepDegrees) {
  const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  QPainterPath path;
  path.arcMoveTo(box, -startDegrees);
  path.arcTo(box, -startDegrees, -sweepDegrees);
  return path;
}

double easeOut(double t) {
  static const QEasingCurve curve = bezier({0.0, 0.0}, {0.58, 1.0});
  return ease(curve, t);
}

double easeInOut(double t) {
  static const QEasingCurve curve = bezier({0.42, 0.0}, {0.58, 1.0});
  return ease(curve, t);
}

double easeOutCubic(double t) {
  static const QEasingCurve curve = bezier({0.215, 0.61}, {0.355, 1.0});
  return ease(curve, t);
}

}  // namespace orvane::instrument
