#pragma once

#include <QByteArray>
#include <QString>

namespace orvane {

// One diagnostic line on standard error: "[tag] text".
void logLine(const char* tag, const QString& text);
// One diagnostic line without a tag.
void logLine(const QString& text);

// Where diagnostic lines go instead of standard error (a terminal front end that draws a live
// status line must clear it first). Null restores standard error. Set before any line may be
// written; the sink may be called from any thread.
using LogSink = void (*)(const QByteArray& line);
void setLogSink(LogSink sink);

}  // namespace orvane
