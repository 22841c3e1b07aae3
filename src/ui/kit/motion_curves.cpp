#include "ui/kit/motion_curves.h"

#include <QPointF>

namespace orvane {

QEasingCurve easeInOut() {
  static const QEasingCurve curve = [] {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return c;
  }();
  return curve;
}

}  // namespace orvane
