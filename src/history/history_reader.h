#pragma once

#include "history/history_records.h"

#include <QSqlDatabase>

#include <optional>

namespace orvane {

// Reads campaigns back for the history commands.
class HistoryReader {
 public:
  explicit HistoryReader(QSqlDatabase db) : m_db(std::move(db)) {}

  // Newest first; `limit` < 1 means all.
  QList<CampaignSummary> campaigns(int limit = 0) const;
  std::optional<CampaignRecord> campaign(const QString& id) const;
  struct Resolved {
    std::optional<QString> id;
    QString error;
    bool ambiguous = false;  // more than one run starts with the text
  };
  // "latest", "previous", a whole id or a unique prefix of one; else `error` says why.
  Resolved resolveRun(const QString& run) const;

 private:
  QSqlDatabase m_db;
};

}  // namespace orvane
