#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <variant>

namespace orvane {

// One open connection to a history file, schema up to date, WAL, foreign keys on.
class HistoryDatabase {
 public:
  // The database, or the one-line reason it cannot be used ("<file>: <why>").
  static std::variant<std::unique_ptr<HistoryDatabase>, QString> open(const QString& filePath);
  ~HistoryDatabase();
  HistoryDatabase(const HistoryDatabase&) = delete;
  HistoryDatabase& operator=(const HistoryDatabase&) = delete;

  QSqlDatabase& db() { return m_db; }
  // The statement for `sql`, prepared once per connection; null, with `error` set, when it
  // does not prepare.
  QSqlQuery* statement(const QString& sql, QString& error);
  const QString& filePath() const { return m_filePath; }

  // Runs `work` in one transaction: all of it is kept or none. The error text on failure.
  std::optional<QString> transaction(const std::function<std::optional<QString>(HistoryDatabase&)>& work);

 private:
  HistoryDatabase(QString filePath, QString connectionName);

  QString m_filePath;
  QString m_connectionName;
  QSqlDatabase m_db;
  std::map<QString, std::unique_ptr<QSqlQuery>> m_statements;
};

}  // namespace orvane
