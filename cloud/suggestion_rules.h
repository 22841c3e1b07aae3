#pragma once

#include "json_http.h"

#include <optional>
#include <string>
#include <vector>

namespace orvane::cloud {

// A family of failures with the same likely cause and fix.
struct FailureFamily {
  std::string id;
  std::string title;
  std::vector<std::string> keywords;  // lower-case; any one of them in the evidence matches
  std::string cause;
  std::string fix;  // "{node}" and "{check}" are replaced by the failure's node and check
  double confidence;
};

// The families in matching order (the first match wins); the last one matches anything.
const std::vector<FailureFamily>& failureFamilies();

// The suggestion for one log entry: nothing when the entry passed. Keys: "test_id",
// "node_id", "step", "category", "title", "likely_cause", "fix", "suggestion", "evidence",
// "confidence".
std::optional<Json> suggestForLogEntry(const Json& entry);

}  // namespace orvane::cloud
