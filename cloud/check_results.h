#pragma once

#include "json_http.h"

#include <string>
#include <vector>

namespace orvane::cloud {

// Readers of a submitted check record {"test_id", "node", "data"} and of a log entry.
// A record passes when its status is missing, "PASSED" or "SKIPPED".
bool statusPasses(const std::string& status);
bool recordPassed(const Json& record);
std::string recordNode(const Json& record);  // "unknown node" when missing
// The first non-empty of "error_message", "error" and the metrics' "detail".
std::string errorTextOf(const Json& data);

// The summary the dashboard gauges read, from the records of one round and the inventory:
// the four gauge keys hold the best qualifying value, or null when nothing qualified.
Json summarizeRecords(const std::vector<const Json*>& records, const Json& inventory);

}  // namespace orvane::cloud
