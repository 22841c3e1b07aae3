#pragma once

#include "common/clock.h"

#include <QString>

#include <functional>
#include <memory>

namespace orvane {

// Keeps the cloud session alive: one beat when started and one per period, each only
// while there is a session ("N/A" means none). Sending never waits for the reply.
class Heartbeat {
 public:
  static constexpr Millis kDefaultPeriod{30000};
  using SessionLabel = std::function<QString()>;
  using Send = std::function<void(const QString& sessionId)>;

  Heartbeat(Clock& clock, Millis period, SessionLabel label, Send send);
  ~Heartbeat();

  // Restarts the beat: cancels a running one, beats now, then every period.
  void start();
  void stop();
  bool isRunning() const { return m_ticket != nullptr; }

 private:
  void beat();
  void scheduleNext();

  Clock& m_clock;
  Millis m_period;
  SessionLabel m_label;
  Send m_send;
  std::unique_ptr<Clock::Ticket> m_ticket;
};

}  // namespace orvane
