#include "delayed_sync.h"

#include <algorithm>

namespace orvane::cloud {

void DelayedSync::request(SteadyTime now) {
  if (!m_requestedAt) m_requestedAt = now;
}

DelayedSync::State DelayedSync::state(SteadyTime now) const {
  if (!m_requestedAt) return {};
  const Seconds elapsed = now - *m_requestedAt;
  if (elapsed >= m_delay) return {true, false, 1.0};
  return {false, true, std::clamp(elapsed / m_delay, 0.0, 1.0)};
}

}  // namespace orvane::cloud
