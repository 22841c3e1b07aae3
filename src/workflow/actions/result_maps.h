#pragma once

#include "common/json.h"

#include <QString>

namespace orvane {

// Readers of the loosely typed result maps of node-wide operations, forgiving about
// missing keys and wrong types.

// The member is the boolean true.
bool isTrue(const Json& map, const char* key);
// The member as a list; an empty list when missing or not a list.
const Json& listOf(const Json& map, const char* key);
// A value as a log line shows it: texts without quotes, everything else as JSON.
QString plainText(const Json& value);
// A member as a log line shows it; "null" when missing.
QString valueText(const Json& map, const char* key);

}  // namespace orvane
