#include "workflow/heartbeat.h"

namespace orvane {

namespace {
const QString kNoSession = QStringLiteral("N/A");
}

Heartbeat::Heartbeat(Clock& clock, Millis period, SessionLabel label, Send send)
    : m_clock(clock), m_period(period), m_label(std::move(label)), m_send(std::move(send)) {}

Heartbeat::~Heartbeat() = default;

void Heartbeat::start() {
  stop();
  beat();
  scheduleNext();
}

void Heartbeat::stop() { m_ticket.reset(); }

void Heartbeat::beat() {
  const QString label = m_label();
  if (label != kNoSession) m_send(label);
}

void Heartbeat::scheduleNext() {
  m_ticket = m_clock.schedule(m_period, [this] {
    scheduleNext();
    beat();
  });
}

}  // namespace orvane
