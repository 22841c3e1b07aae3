#include "workflow/run/heartbeat.h"

namespace orvane {

namespace {
const QString kNoSession = QStringLiteral("N/A");
}

Heartbeat::Heartbeat(Clock& clock, Millis period, SessionLabel label, Send send)
    : m_label(std::move(label)), m_send(std::move(send)), m_ticker(clock, period, [this] { beat(); }) {}

void Heartbeat::start() {
  stop();
  beat();
  m_ticker.start();
}

void Heartbeat::beat() {
  const QString label = m_label();
  if (label != kNoSession) m_send(label);
}

}  // namespace orvane
