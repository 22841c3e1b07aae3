#pragma once

#include "common/json.h"

namespace orvane {

// Outside JSON (replies, node output, archive members) deeper than this is refused before a
// tree is built: deep trees overflow the stack of every recursive walk (copy, compare, dump).
inline constexpr int kMaxJsonDepth = 128;

// Decodes UTF-8 bytes holding any JSON value; raises FormatError when they are not valid JSON
// or nest arrays and objects deeper than kMaxJsonDepth. parseJsonObject goes through this.
Json parseJson(const QByteArray& bytes);

}  // namespace orvane
