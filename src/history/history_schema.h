#pragma once

#include <QSqlDatabase>
#include <QString>

#include <optional>

namespace orvane {

// The schema version this build writes (PRAGMA user_version).
int historySchemaVersion();

// Brings the file's schema up to historySchemaVersion(), one step per version, each in its own
// transaction. The reason when it cannot: a file of a newer build, or a failed statement.
// `upTo` stops at an older version: how the tests make a file as an older build left it.
std::optional<QString> migrateHistorySchema(QSqlDatabase& db, std::optional<int> upTo = std::nullopt);

}  // namespace orvane
