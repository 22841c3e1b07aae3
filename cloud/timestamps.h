#pragma once

#include <chrono>
#include <string>

namespace orvane::cloud {

using SteadyTime = std::chrono::steady_clock::time_point;
using Seconds = std::chrono::duration<double>;

inline SteadyTime steadyNow() {
  return std::chrono::steady_clock::now();
}

// UTC with milliseconds, "2024-12-15T13:11:00.123Z": sortable as text.
std::string isoTimestamp(std::chrono::system_clock::time_point when);
inline std::string isoNow() {
  return isoTimestamp(std::chrono::system_clock::now());
}

// "2024-12-15" of the UTC date.
std::string isoDate(std::chrono::system_clock::time_point when);

}  // namespace orvane::cloud
