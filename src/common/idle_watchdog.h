#pragma once

#include "common/clock.h"

#include <functional>
#include <memory>

namespace orvane {

// Calls `onStall` once when `limit` passes without progress(); every progress() restarts the
// limit. Used where a transfer may go on for hours but must not sit still for long.
class IdleWatchdog {
 public:
  IdleWatchdog(Clock& clock, Millis limit, std::function<void()> onStall);
  IdleWatchdog(const IdleWatchdog&) = delete;
  IdleWatchdog& operator=(const IdleWatchdog&) = delete;

  void progress();
  // No more wake-ups; stalled() keeps its value.
  void stop() { m_ticket.reset(); }
  bool stalled() const { return m_stalled; }
  Millis limit() const { return m_limit; }

 private:
  void arm();

  Clock& m_clock;
  Millis m_limit;
  std::function<void()> m_onStall;
  std::unique_ptr<Clock::Ticket> m_ticket;
  bool m_stalled = false;
};

}  // namespace orvane
