#pragma once
// Qt-free on purpose: the node agent shares it.

#include <cstddef>
#include <string_view>

namespace orvane {

// One linear pass over JSON text, before any parser builds a tree: true when arrays and
// objects nest deeper than `limit`. Brackets inside strings do not count.
inline bool jsonNestsDeeperThan(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace orvane
