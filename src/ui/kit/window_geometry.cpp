#include "ui/kit/window_geometry.h"

#include <algorithm>

namespace orvane {

QSize fitWindowSize(QSize wanted, QRect available) {
  if (available.isEmpty()) return wanted;
  return wanted.boundedTo(available.size());
}

QRect keepOnScreen(QRect frame, QRect available) {
  if (available.isEmpty()) return frame;
  // Right and bottom first, so that a frame too large for the screen ends at its top-left.
  const int x = std::max(std::min(frame.x(), available.right() + 1 - frame.width()), available.x());
  const int y = std::max(std::min(frame.y(), available.bottom() + 1 - frame.height()), available.y());
  frame.moveTopLeft(QPoint(x, y));
  return frame;
}

QRect centreOnScreen(QSize size, QRect available) {
  QRect frame(QPoint(0, 0), size);
  if (available.isEmpty()) return frame;
  frame.moveCenter(available.center());
  return keepOnScreen(frame, available);
}

}  // namespace orvane
