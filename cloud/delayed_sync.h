#pragma once

#include "timestamps.h"

#include <optional>

namespace orvane::cloud {

// One artefact's fetch on the service side: not requested → fetching (for `delay`) → ready.
// Time is passed in, so the state follows from the request time alone and needs no thread.
class DelayedSync {
 public:
  struct State {
    bool ready = false;
    bool fetching = false;
    double progress = 0.0;  // 0 before the request, 1 once ready
  };

  explicit DelayedSync(Seconds delay) : m_delay(delay) {}

  // A request while fetching or ready changes nothing.
  void request(SteadyTime now);
  State state(SteadyTime now) const;

 private:
  Seconds m_delay;
  std::optional<SteadyTime> m_requestedAt;
};

}  // namespace orvane::cloud
