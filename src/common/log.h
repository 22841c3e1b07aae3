#pragma once

#include <QString>

namespace orvane {

// One diagnostic line on standard error: "[tag] text".
void logLine(const char* tag, const QString& text);
// One diagnostic line without a tag.
void logLine(const QString& text);

}  // namespace orvane
