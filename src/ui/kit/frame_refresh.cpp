#include "ui/kit/frame_refresh.h"

#include <algorithm>

namespace orvane {

FrameRefresh::FrameRefresh(std::function<void()> refresh, QObject* parent)
    : QObject(parent), m_refresh(std::move(refresh)) {
  m_timer.setSingleShot(true);
  // A coarse timer may fire up to 5 % early; the frame is a bound, not a hint.
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, &FrameRefresh::run);
}

int FrameRefresh::msToNextFrame() const {
  if (!m_last.isValid()) return 0;
  return int(std::max<qint64>(0, kFrameMs - m_last.elapsed()));
}

void FrameRefresh::request() {
  if (!m_timer.isActive()) m_timer.start(msToNextFrame());
}

void FrameRefresh::run() {
  if (const int wait = msToNextFrame(); wait > 0) {
    m_timer.start(wait);
    return;
  }
  m_last.start();
  ++m_refreshes;
  m_refresh();
}

}  // namespace orvane
