#pragma once

#include "common/clock.h"
#include "common/json.h"

#include <QString>

#include <optional>

namespace orvane {

// How long the app waits for an agent's reply to one check before it fails the check on
// that node and drops the connection.
inline constexpr Millis kHostCheckDeadline{600LL * 1000};   // "host-check" (the 26 health checks)
inline constexpr Millis kQuickCheckDeadline{30LL * 1000};   // "gpu-metrics", "inventory-collection"
// The cloud's step config carries no per-check time-out and the engine sends none, so a
// workload runs under the agent's own default (agent/container_workload.cpp: kDefaultTimeoutSeconds).
inline constexpr Millis kWorkloadAgentTimeout{7200LL * 1000};
// Added to a time-out the agent enforces itself, so its own time-out answer arrives first.
inline constexpr int kCheckGracePercent = 10;
inline constexpr Millis kCheckGraceMinimum{60LL * 1000};

// `agentTimeout` plus the grace (10 %, at least 60 s).
Millis withCheckGrace(Millis agentTimeout);

// The deadlines of one run's checks; `override`, when set, replaces every one of them
// (`--check-timeout`).
struct CheckDeadlines {
  std::optional<Millis> override;

  // The deadline of a "message/send" of `skill` with `payload`: a payload "timeout_seconds"
  // (the command form, or a workload given one) plus the grace, else the skill's own.
  Millis forCheck(const QString& skill, const Json& payload) const;
};

// "check timed out after 660 s" (one decimal below whole seconds: "after 0.3 s").
QString checkTimedOutText(Millis limit);

// A `--check-timeout` value: a positive number of seconds; nothing when it is not one.
std::optional<Millis> checkTimeoutFromSeconds(const QString& text);

}  // namespace orvane
