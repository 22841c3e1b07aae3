#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>

class QPainter;

namespace orvane {

// One throughput metric: a 270° track open at the bottom, filled clockwise in 80 segments
// whose colours run from red to green with the fill's reach, the number in the middle.
struct RadialArcPainter {
  double value = 0;  // fill fraction, clamped to 0..1
  std::optional<QString> valueText;
  QString unit;
  QString label;

  static constexpr double kStartDegrees = 135;
  static constexpr double kSweepDegrees = 270;
  static constexpr int kSegments = 80;
  static constexpr double kStrokeWidth = 3;

  void paint(QPainter& painter, QSizeF size) const;
  bool shouldRepaint(const RadialArcPainter& previous) const;

  // Where the arc sits in a canvas of `size`: its centre and radius.
  static QPointF centre(QSizeF size);
  static double radius(QSizeF size);
};

}  // namespace orvane
