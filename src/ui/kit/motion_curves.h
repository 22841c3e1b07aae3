#pragma once

#include <QEasingCurve>

namespace orvane {

// The standard ease-in-out: cubic Bézier (0.42, 0) → (0.58, 1).
QEasingCurve easeInOut();

}  // namespace orvane
