#include "workflow/run/periodic_ticker.h"

namespace orvane {

PeriodicTicker::PeriodicTicker(Clock& clock, Millis period, std::function<void()> tick)
    : m_clock(clock), m_period(period), m_tick(std::move(tick)) {}

PeriodicTicker::~PeriodicTicker() = default;

void PeriodicTicker::start() {
  scheduleNext();
}

void PeriodicTicker::stop() {
  m_ticket.reset();
}

void PeriodicTicker::scheduleNext() {
  // The next tick is booked before this one runs, so a tick may stop the ticker.
  m_ticket = m_clock.schedule(m_period, [this] {
    scheduleNext();
    m_tick();
  });
}

}  // namespace orvane
