#include "timestamps.h"

#include <cstdio>
#include <ctime>

namespace orvane::cloud {

namespace {

std::tm utc(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

}  // namespace

std::string isoTimestamp(std::chrono::system_clock::time_point when) {
  const std::tm t = utc(when);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, int(millis));
  return text;
}

std::string isoDate(std::chrono::system_clock::time_point when) {
  return isoTimestamp(when).substr(0, 10);
}

}  // namespace orvane::cloud
