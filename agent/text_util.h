#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::agent {

std::string trim(std::string_view text);
std::string toLower(std::string_view text);
bool startsWith(std::string_view text, std::string_view prefix);
bool contains(std::string_view text, std::string_view part);

// Splits at every occurrence of `separator`; empty fields are kept.
std::vector<std::string> split(std::string_view text, char separator);
// Splits at runs of white space; no empty fields.
std::vector<std::string> splitWords(std::string_view text);
std::vector<std::string> lines(std::string_view text);
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// A whole decimal number or a real; nothing for text like "[N/A]" or "12 MB".
std::optional<double> parseNumber(std::string_view text);
std::optional<long long> parseInteger(std::string_view text);

// The last `maxBytes` bytes of `text`, cut at a line start when possible.
std::string tail(const std::string& text, size_t maxBytes);

}  // namespace orvane::agent
