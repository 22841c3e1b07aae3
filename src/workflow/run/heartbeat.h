#pragma once

#include "common/clock.h"
#include "workflow/run/periodic_ticker.h"

#include <QString>

#include <functional>

namespace orvane {

// Keeps the cloud session alive: one beat when started and one per period, each only
// while there is a session ("N/A" means none). Sending never waits for the reply.
class Heartbeat {
 public:
  static constexpr Millis kDefaultPeriod{30000};
  using SessionLabel = std::function<QString()>;
  using Send = std::function<void(const QString& sessionId)>;

  Heartbeat(Clock& clock, Millis period, SessionLabel label, Send send);

  // Restarts the beat: cancels a running one, beats now, then every period.
  void start();
  void stop() { m_ticker.stop(); }
  bool isRunning() const { return m_ticker.isRunning(); }

 private:
  void beat();

  SessionLabel m_label;
  Send m_send;
  PeriodicTicker m_ticker;
};

}  // namespace orvane
