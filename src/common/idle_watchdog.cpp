#include "common/idle_watchdog.h"

namespace orvane {

IdleWatchdog::IdleWatchdog(Clock& clock, Millis limit, std::function<void()> onStall)
    : m_clock(clock), m_limit(limit), m_onStall(std::move(onStall)) {
  arm();
}

void IdleWatchdog::progress() {
  if (!m_stalled && m_ticket) arm();
}

void IdleWatchdog::arm() {
  m_ticket = m_clock.schedule(m_limit, [this] {
    m_stalled = true;
    m_onStall();
  });
}

}  // namespace orvane
