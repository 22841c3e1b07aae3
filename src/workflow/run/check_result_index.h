#pragma once

#include "common/json.h"

#include <QHash>
#include <QList>
#include <QString>

#include <utility>

namespace orvane {

// Keeps the page's check results unique per check and node without scanning the list:
// a hash from (test_id, node) to the entry's position. A large run has tens of thousands
// of results, one event each.
class CheckResultIndex {
 public:
  // Forgets every position; the caller empties the list alongside.
  void clear() { m_positions.clear(); }

  // Removes the entry of the same check and node from `results`, then appends `entry`.
  // A repeated result is rare (a check runs once per node and run), so moving the tail
  // up by one on a repeat is acceptable; the common path is a plain append.
  void put(QList<Json>& results, const QString& testId, const QString& node, Json entry);

 private:
  using Key = std::pair<QString, QString>;
  static Key keyOf(const Json& entry);

  QHash<Key, qsizetype> m_positions;
};

}  // namespace orvane
