#pragma once

#include <QByteArray>

namespace orvane {

inline constexpr const char* kSshDebugLogPath = "/tmp/helvo-gui-ssh-debug.log";
inline constexpr const char* kStartDebugLogPath = "/tmp/helvo-gui-start-debug.log";

// Appends one block in a single write. The file is created 0600, opened append-only and
// never through a symbolic link (the path is in a world-writable directory); an existing
// file owned by another user is left alone.
// Failures are ignored: the logs are for diagnosis only.
void appendDebugBlock(const char* path, const QByteArray& block);

// Local time as ISO 8601 with fractional seconds and no zone suffix.
QByteArray debugTimestamp();

}  // namespace orvane
