#pragma once

#include "common/clock.h"

#include <QTimer>

#include <chrono>
#include <map>

namespace orvane::test {

// Virtual time for runs where real peers answer beside peers that never do: a wake-up fires
// in virtual order, but only once it has been pending for `pace` of real time. A deadline of a
// request the peer answers is cancelled long before; one the peer leaves unanswered fires and
// moves time to its own virtual moment, however long it is.
class PacedClock final : public Clock {
 public:
  explicit PacedClock(Millis pace);
  ~PacedClock() override;

  Millis now() const override { return m_now; }
  std::unique_ptr<Ticket> schedule(Millis after, std::function<void()> wake) override;

 private:
  class QueuedTicket;
  using Key = std::pair<qint64, quint64>;  // wake time, insertion order
  struct Entry {
    std::function<void()> wake;
    std::chrono::steady_clock::time_point queuedAt;
  };

  void rearm();
  void fireEarliest();

  Millis m_pace;
  Millis m_now{0};
  quint64 m_sequence = 0;
  std::map<Key, Entry> m_queue;
  QTimer m_timer;
};

}  // namespace orvane::test
