#pragma once

#include "common/json.h"

namespace orvane {

// What the history keeps of one node's inventory entry: GPU count, distinct models, total
// memory and driver, or the collection error.
Json gpuInventorySummary(const Json& inventoryEntry);

}  // namespace orvane
