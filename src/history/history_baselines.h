#pragma once

#include "history/history_records.h"

#include <QSqlDatabase>
#include <QString>

#include <optional>

namespace orvane {

// The run each cluster (node set) is measured against: the first run of that node set that
// passed, unless one was set by hand.
class HistoryBaselines {
 public:
  explicit HistoryBaselines(QSqlDatabase db) : m_db(std::move(db)) {}

  // The node set of a run: its sorted addresses, or "address/node id" pairs when the
  // addresses are not distinct (agents on one host). Empty for a run without nodes.
  static QString nodeSetOf(const QList<NodeRecord>& nodes);

  struct Baseline {
    QString campaignId;
    bool setByHand = false;
  };
  std::optional<Baseline> baselineOf(const QString& nodeSet) const;
  // Makes a passed run the baseline of its node set; the reason when it cannot.
  std::optional<QString> set(const QString& campaignId);

 private:
  QSqlDatabase m_db;
};

}  // namespace orvane
