#include "history/history_database.h"

#include "history/history_location.h"
#include "history/history_schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace orvane {

namespace {

std::optional<QString> pragma(QSqlDatabase& db, const QString& statement, const QString& expected = {}) {
  QSqlQuery query(db);
  if (!query.exec(statement)) return query.lastError().text();
  if (!expected.isEmpty() && (!query.next() || query.value(0).toString().compare(expected, Qt::CaseInsensitive) != 0))
    return QStringLiteral("%1 was refused").arg(statement);
  return std::nullopt;
}

// Reads the version before anything writes: a file that is not a database (it only shows when
// first read) or one of a newer build is left exactly as it was.
std::optional<QString> checkVersion(QSqlDatabase& db) {
  QSqlQuery query(db);
  if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) return query.lastError().text();
  const int found = query.value(0).toInt();
  if (found > historySchemaVersion())
    return QStringLiteral("its schema version %1 is newer than this build knows (%2)")
        .arg(found)
        .arg(historySchemaVersion());
  return std::nullopt;
}

std::optional<QString> configure(QSqlDatabase& db) {
  if (auto error = pragma(db, QStringLiteral("PRAGMA busy_timeout = 5000"))) return error;
  if (auto error = checkVersion(db)) return error;
  if (auto error = pragma(db, QStringLiteral("PRAGMA journal_mode = WAL"), QStringLiteral("wal"))) return error;
  if (auto error = pragma(db, QStringLiteral("PRAGMA foreign_keys = ON"))) return error;
  // Durable at each commit; WAL keeps a batch whole or absent after a crash.
  if (auto error = pragma(db, QStringLiteral("PRAGMA synchronous = NORMAL"))) return error;
  return migrateHistorySchema(db);
}

}  // namespace

HistoryDatabase::HistoryDatabase(QString filePath, QString connectionName)
    : m_filePath(std::move(filePath)),
      m_connectionName(std::move(connectionName)),
      m_db(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName)) {}

HistoryDatabase::~HistoryDatabase() {
  m_statements.clear();
  m_db.close();
  m_db = QSqlDatabase();
  QSqlDatabase::removeDatabase(m_connectionName);
}

std::variant<std::unique_ptr<HistoryDatabase>, QString> HistoryDatabase::open(const QString& filePath) {
  const auto failed = [&](const QString& why) { return QStringLiteral("%1: %2").arg(filePath, why); };
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
    return failed(QStringLiteral("the Qt SQLite driver is not installed (libqt6sql6-sqlite)"));
  if (auto error = prepareHistoryDirectory(filePath)) return failed(*error);
  std::unique_ptr<HistoryDatabase> history(
      new HistoryDatabase(filePath, QStringLiteral("orvane-history-") + QUuid::createUuid().toString(QUuid::Id128)));
  history->m_db.setDatabaseName(filePath);
  if (!history->m_db.open()) return failed(history->m_db.lastError().text());
  if (auto error = configure(history->m_db)) return failed(*error);
  return history;
}

QSqlQuery* HistoryDatabase::statement(const QString& sql, QString& error) {
  auto found = m_statements.find(sql);
  if (found != m_statements.end()) return found->second.get();
  auto query = std::make_unique<QSqlQuery>(m_db);
  if (!query->prepare(sql)) {
    error = query->lastError().text();
    return nullptr;
  }
  return m_statements.emplace(sql, std::move(query)).first->second.get();
}

std::optional<QString> HistoryDatabase::transaction(
    const std::function<std::optional<QString>(HistoryDatabase&)>& work) {
  if (!m_db.transaction()) return m_db.lastError().text();
  std::optional<QString> error = work(*this);
  if (!error && !m_db.commit()) error = m_db.lastError().text();
  if (error) m_db.rollback();
  return error;
}

}  // namespace orvane
