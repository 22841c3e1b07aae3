#pragma once

#include "common/clock.h"

#include <functional>
#include <memory>

namespace orvane {

// Calls `tick` once per period through the clock until stopped; stopping (or destroying
// the ticker) cancels the pending tick.
class PeriodicTicker {
 public:
  PeriodicTicker(Clock& clock, Millis period, std::function<void()> tick);
  ~PeriodicTicker();

  // Restarts the period from now.
  void start();
  void stop();
  bool isRunning() const { return m_ticket != nullptr; }

 private:
  void scheduleNext();

  Clock& m_clock;
  Millis m_period;
  std::function<void()> m_tick;
  std::unique_ptr<Clock::Ticket> m_ticket;
};

}  // namespace orvane
