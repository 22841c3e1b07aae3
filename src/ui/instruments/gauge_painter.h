#pragma once

#include <QColor>
#include <QSizeF>

class QPainter;

namespace orvane {

// The overall progress gauge: a 240° arc open at the bottom, filled clockwise from its left
// end, with five ticks outside the track.
struct GaugePainter {
  double value = 0;  // progress fraction, clamped to 0..1 when drawn
  QColor trackColor;
  QColor color;
  double strokeWidth = 10;

  static constexpr double kStartDegrees = 150;
  static constexpr double kSweepDegrees = 240;

  void paint(QPainter& painter, QSizeF size) const;
  bool shouldRepaint(const GaugePainter& previous) const;
};

}  // namespace orvane
