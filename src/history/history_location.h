#pragma once

#include <QString>

#include <optional>

namespace orvane {

// The run history file: $ORVANE_DATA_DIR/history.sqlite, else <XDG data dir>/orvane/history.sqlite.
QString historyFilePath();

// Creates the file's directory (mode 0700) when missing; the reason when it cannot.
std::optional<QString> prepareHistoryDirectory(const QString& filePath);

}  // namespace orvane
