#include "history/history_baselines.h"

#include "history/history_reader.h"

#include <QDateTime>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace orvane {

namespace {

QList<NodeRecord> nodesOf(const QSqlDatabase& db, const QString& campaignId) {
  QSqlQuery q(db);
  q.prepare(QStringLiteral("SELECT address, node_id FROM nodes WHERE campaign_id = ? ORDER BY position"));
  q.addBindValue(campaignId);
  q.exec();
  QList<NodeRecord> nodes;
  while (q.next()) nodes.append({q.value(0).toString(), q.value(1).toString(), Json()});
  return nodes;
}

}  // namespace

QString HistoryBaselines::nodeSetOf(const QList<NodeRecord>& nodes) {
  QStringList addresses;
  for (const NodeRecord& node : nodes) addresses << node.address;
  const bool distinct = QSet<QString>(addresses.begin(), addresses.end()).size() == addresses.size() &&
                        !addresses.contains(QString());
  if (!distinct) {
    addresses.clear();
    for (const NodeRecord& node : nodes) addresses << node.address + u'/' + node.nodeId;
  }
  std::sort(addresses.begin(), addresses.end());
  return addresses.join(u',');
}

std::optional<HistoryBaselines::Baseline> HistoryBaselines::baselineOf(const QString& nodeSet) const {
  if (nodeSet.isEmpty()) return std::nullopt;
  QSqlQuery byHand(m_db);
  byHand.prepare(QStringLiteral("SELECT campaign_id FROM baselines WHERE node_set = ?"));
  byHand.addBindValue(nodeSet);
  if (byHand.exec() && byHand.next()) return Baseline{byHand.value(0).toString(), true};
  QSqlQuery passed(m_db);
  passed.setForwardOnly(true);
  passed.exec(QStringLiteral("SELECT id FROM campaigns WHERE verdict = 'pass' ORDER BY started_at, rowid"));
  while (passed.next()) {
    const QString id = passed.value(0).toString();
    if (nodeSetOf(nodesOf(m_db, id)) == nodeSet) return Baseline{id, false};
  }
  return std::nullopt;
}

std::optional<QString> HistoryBaselines::set(const QString& campaignId) {
  const auto run = HistoryReader(m_db).campaign(campaignId);
  if (!run) return QStringLiteral("no run %1").arg(campaignId);
  if (run->summary.verdict != QLatin1String("pass"))
    return QStringLiteral("run %1 did not pass (%2); only a passed run can be a baseline")
        .arg(campaignId, run->summary.verdict);
  const QString nodeSet = nodeSetOf(run->nodes);
  if (nodeSet.isEmpty()) return QStringLiteral("run %1 recorded no nodes").arg(campaignId);
  QSqlQuery q(m_db);
  q.prepare(QStringLiteral("INSERT INTO baselines (node_set, campaign_id, set_at) VALUES (?, ?, ?) "
                           "ON CONFLICT (node_set) DO UPDATE SET campaign_id = excluded.campaign_id, "
                           "set_at = excluded.set_at"));
  q.addBindValue(nodeSet);
  q.addBindValue(campaignId);
  q.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
  if (!q.exec()) return q.lastError().text();
  return std::nullopt;
}

}  // namespace orvane
