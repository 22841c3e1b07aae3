#pragma once

#include <QColor>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QString>

class QPainter;

namespace orvane {

// Memory use as a grid of dots that fills column by column, bottom up, and turns from
// green through orange to red as it fills (high is bad).
struct DotMatrixPainter {
  double usedGb = 0;
  double totalGb = 0;

  static constexpr double kDotRadius = 3.5;
  static constexpr double kPitch = 10;
  static constexpr int kMaxColumns = 30;
  static constexpr int kMaxRows = 15;

  void paint(QPainter& painter, QSizeF size) const;
  bool shouldRepaint(const DotMatrixPainter& previous) const;

  // used / total, clamped to 0..1.
  double fraction() const;
  QColor fillColor() const;
  int litDots(QSize grid) const;
  QString numberText() const;   // "—" while nothing is used
  QString percentText() const;  // e.g. "62.5%"
  QString totalText() const;    // e.g. "/ 192 GB"

  // Columns × rows of the grid for a canvas of `size`, and the centre of the top-left dot.
  static QSize grid(QSizeF size);
  static QPointF firstDotCentre(QSizeF size);
};

}  // namespace orvane
