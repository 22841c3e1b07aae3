#pragma once

#include "common/json.h"

namespace orvane {

// True only when the member is the JSON value true (cloud status maps say "available",
// "downloaded", "downloading" this way; anything else counts as false).
inline bool statusFlag(const Json& status, const char* key) {
  return status.is_object() && status.contains(key) && status.at(key) == Json(true);
}

}  // namespace orvane
