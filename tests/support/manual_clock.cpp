#include "support/manual_clock.h"

namespace orvane::test {

class ManualClock::QueuedTicket final : public Clock::Ticket {
 public:
  QueuedTicket(ManualClock& clock, Key key) : m_clock(clock), m_key(key) {}
  ~QueuedTicket() override { m_clock.m_queue.erase(m_key); }

 private:
  ManualClock& m_clock;
  Key m_key;
};

std::unique_ptr<Clock::Ticket> ManualClock::schedule(Millis after, std::function<void()> wake) {
  const Key key{(m_now + std::max(after, Millis(0))).count(), m_sequence++};
  m_queue.emplace(key, std::move(wake));
  return std::make_unique<QueuedTicket>(*this, key);
}

void ManualClock::advance(Millis by) {
  const Millis until = m_now + by;
  while (!m_queue.empty() && Millis(m_queue.begin()->first.first) <= until) {
    auto node = m_queue.extract(m_queue.begin());
    m_now = Millis(node.key().first);
    node.mapped()();
  }
  m_now = until;
}

}  // namespace orvane::test
