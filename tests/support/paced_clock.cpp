#include "support/paced_clock.h"

namespace orvane::test {

class PacedClock::QueuedTicket final : public Clock::Ticket {
 public:
  QueuedTicket(PacedClock& clock, Key key) : m_clock(clock), m_key(key) {}
  ~QueuedTicket() override {
    if (m_clock.m_queue.erase(m_key) > 0) m_clock.rearm();
  }

 private:
  PacedClock& m_clock;
  Key m_key;
};

PacedClock::PacedClock(Millis pace) : m_pace(pace) {
  m_timer.setSingleShot(true);
  QObject::connect(&m_timer, &QTimer::timeout, [this] { fireEarliest(); });
}

PacedClock::~PacedClock() = default;

std::unique_ptr<Clock::Ticket> PacedClock::schedule(Millis after, std::function<void()> wake) {
  const Key key{(m_now + std::max(after, Millis(0))).count(), m_sequence++};
  m_queue.emplace(key, Entry{std::move(wake), std::chrono::steady_clock::now()});
  rearm();
  return std::make_unique<QueuedTicket>(*this, key);
}

void PacedClock::rearm() {
  if (m_queue.empty()) {
    m_timer.stop();
    return;
  }
  const auto age = std::chrono::steady_clock::now() - m_queue.begin()->second.queuedAt;
  const auto left = std::chrono::duration_cast<Millis>(m_pace - age);
  m_timer.start(std::max(left, Millis(0)));
}

void PacedClock::fireEarliest() {
  if (m_queue.empty()) return;
  if (std::chrono::steady_clock::now() - m_queue.begin()->second.queuedAt < m_pace) {
    rearm();
    return;
  }
  auto node = m_queue.extract(m_queue.begin());
  m_now = std::max(m_now, Millis(node.key().first));
  node.mapped().wake();
  rearm();
}

}  // namespace orvane::test
