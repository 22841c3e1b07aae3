#pragma once

#include <QString>

#include <array>

namespace orvane {

// What submitting an IP list involves, in the wizard and on the dashboard alike.

// The SSH reachability test: up to six attempts, waiting these many seconds after failed
// attempt 1 to 5.
inline constexpr int kSshAttempts = 6;
inline constexpr std::array<int, kSshAttempts - 1> kSshRetryDelaysSeconds = {5, 10, 20, 40, 60};

// A list without hosts only fetches the configuration of this first step.
inline const QString kStepConfigForEmptyList = QStringLiteral("health.1");

}  // namespace orvane
