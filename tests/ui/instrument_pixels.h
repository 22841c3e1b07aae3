#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QSize>
#include <QtMath>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace orvane::test {

// Paints `painter` onto a canvas of `size` over a plain ground; `margin` leaves room
// around the canvas for what stands out of it.
template <typename Painter>
QImage renderPainter(const Painter& painter, QSize size, QColor ground = Qt::white, int margin = 0) {
  QImage image(size + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32);
  image.fill(ground);
  QPainter p(&image);
  p.translate(margin, margin);
  painter.paint(p, QSizeF(size));
  return image;
}

inline QColor pixelAt(const QImage& image, QPointF point) {
  return image.pixelColor(int(std::floor(point.x())), int(std::floor(point.y())));
}

// The screen point at `degrees` (clockwise from +x) on a circle.
inline QPointF onCircle(QPointF centre, double radius, double degrees) {
  const double a = qDegreesToRadians(degrees);
  return centre + QPointF(radius * std::cos(a), radius * std::sin(a));
}

inline int colourDistance(QColor a, QColor b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

inline std::string describe(QColor c) { return c.name(QColor::HexArgb).toStdString(); }

// Opaque `color` at `alpha` over `ground`.
inline QColor over(QColor color, double alpha, QColor ground) {
  auto mix = [alpha](int a, int b) { return int(std::lround(a * alpha + b * (1 - alpha))); };
  return QColor(mix(color.red(), ground.red()), mix(color.green(), ground.green()), mix(color.blue(), ground.blue()));
}

inline QColor lerpRgb(QRgb a, QRgb b, double t) { return over(QColor::fromRgba(b), t, QColor::fromRgba(a)); }

}  // namespace orvane::test
