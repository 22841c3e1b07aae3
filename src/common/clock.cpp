#include "common/clock.h"

#include <QTimer>

namespace orvane {

namespace {

class TimerTicket final : public Clock::Ticket {
 public:
  TimerTicket(Millis after, std::function<void()> wake) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, std::move(wake));
    m_timer.start(after);
  }

 private:
  QTimer m_timer;
};

}  // namespace

Millis RealClock::now() const {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

std::unique_ptr<Clock::Ticket> RealClock::schedule(Millis after, std::function<void()> wake) {
  return std::make_unique<TimerTicket>(after, std::move(wake));
}

class VirtualClock::QueuedTicket final : public Clock::Ticket {
 public:
  QueuedTicket(VirtualClock& clock, Key key) : m_clock(clock), m_key(key) {}
  ~QueuedTicket() override { m_clock.m_queue.erase(m_key); }

 private:
  VirtualClock& m_clock;
  Key m_key;
};

VirtualClock::VirtualClock() : m_context(std::make_unique<QObject>()) {}
VirtualClock::~VirtualClock() = default;

std::unique_ptr<Clock::Ticket> VirtualClock::schedule(Millis after, std::function<void()> wake) {
  const Key key{(m_now + std::max(after, Millis(0))).count(), m_sequence++};
  m_queue.emplace(key, std::move(wake));
  QTimer::singleShot(0, m_context.get(), [this] { fireEarliest(); });
  return std::make_unique<QueuedTicket>(*this, key);
}

void VirtualClock::fireEarliest() {
  if (m_queue.empty()) return;
  auto node = m_queue.extract(m_queue.begin());
  m_now = std::max(m_now, Millis(node.key().first));
  node.mapped()();
}

Clock& systemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace orvane
