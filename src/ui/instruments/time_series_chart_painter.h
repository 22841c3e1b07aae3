#pragma once

#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>

class QPainter;

namespace orvane {

// The recent history of one metric: a smoothed area chart under a dashed warning line at
// full scale, coloured from green (low) to red (at the line), with a marker on the last
// point.
struct TimeSeriesChartPainter {
  std::optional<QString> valueText;
  QList<double> data;  // oldest first
  QString label;
  QString unit;
  double reveal = 1;        // entry progress: points rise from the bottom
  double maxValue = 1;      // drawn at the warning line; 0 or less counts as 1
  double currentValue = 0;  // drawn in place of the last sample while it glides
  double transition = 0;

  static constexpr double kPlotTop = 64;
  static constexpr double kSideMargin = 12;
  static constexpr double kBottomMargin = 8;

  void paint(QPainter& painter, QSizeF size) const;
  bool shouldRepaint(const TimeSeriesChartPainter& previous) const;

  static double plotBottom(QSizeF size);
  static double warningLineY(QSizeF size);
  // Where point i is drawn; the last point stands at currentValue.
  QPointF point(int i, QSizeF size) const;
};

}  // namespace orvane
