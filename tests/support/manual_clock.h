#pragma once

#include "common/clock.h"

#include <map>

namespace orvane::test {

// Time that moves only when the test says so: wake-ups fire inside advance(), in order.
class ManualClock final : public Clock {
 public:
  Millis now() const override { return m_now; }
  std::unique_ptr<Ticket> schedule(Millis after, std::function<void()> wake) override;
  void advance(Millis by);
  size_t pending() const { return m_queue.size(); }

 private:
  class QueuedTicket;
  using Key = std::pair<qint64, quint64>;

  Millis m_now{0};
  quint64 m_sequence = 0;
  std::map<Key, std::function<void()>> m_queue;
};

}  // namespace orvane::test
