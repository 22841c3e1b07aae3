#include "history/history_reader.h"

#include <QSqlQuery>
#include <QVariant>

namespace orvane {

namespace {

std::optional<QString> optionalText(const QVariant& value) {
  if (value.isNull()) return std::nullopt;
  return value.toString();
}

std::optional<int> optionalInt(const QVariant& value) {
  if (value.isNull()) return std::nullopt;
  return value.toInt();
}

Json jsonColumn(const QVariant& value) {
  if (value.isNull()) return Json();
  return Json::parse(value.toString().toStdString(), nullptr, false);
}

QSqlQuery prepared(const QSqlDatabase& db, const QString& sql, const QVariantList& values) {
  QSqlQuery query(db);
  query.setForwardOnly(true);
  query.prepare(sql);
  for (const QVariant& value : values) query.addBindValue(value);
  query.exec();
  return query;
}

const QString kSummarySelect = QStringLiteral(
    "SELECT c.id, c.source, c.started_at, c.ended_at, c.verdict, c.end_reason, "
    "(SELECT COUNT(*) FROM nodes n WHERE n.campaign_id = c.id), c.completed_checks, c.total_checks, "
    "(SELECT r.path FROM reports r WHERE r.campaign_id = c.id AND r.kind = 'pdf' ORDER BY r.id DESC LIMIT 1) "
    "FROM campaigns c ");

CampaignSummary summaryOf(const QSqlQuery& q) {
  return CampaignSummary{q.value(0).toString(),     q.value(1).toString(), q.value(2).toString(),
                         optionalText(q.value(3)),  q.value(4).toString(), optionalText(q.value(5)),
                         q.value(6).toInt(),        q.value(7).toInt(),    q.value(8).toInt(),
                         optionalText(q.value(9))};
}

}  // namespace

QList<CampaignSummary> HistoryReader::campaigns(int limit) const {
  QSqlQuery q = prepared(m_db, kSummarySelect + QStringLiteral("ORDER BY c.started_at DESC, c.rowid DESC LIMIT ?"),
                         {limit < 1 ? -1 : limit});
  QList<CampaignSummary> out;
  while (q.next()) out.append(summaryOf(q));
  return out;
}

std::optional<CampaignRecord> HistoryReader::campaign(const QString& id) const {
  QSqlQuery head = prepared(m_db, kSummarySelect + QStringLiteral("WHERE c.id = ?"), {id});
  if (!head.next()) return std::nullopt;
  CampaignRecord record;
  record.summary = summaryOf(head);

  QSqlQuery q = prepared(m_db, QStringLiteral("SELECT address, node_id, gpu_summary FROM nodes WHERE campaign_id = ? "
                                              "ORDER BY position"), {id});
  while (q.next()) record.nodes.append({q.value(0).toString(), q.value(1).toString(), jsonColumn(q.value(2))});

  q = prepared(m_db, QStringLiteral("SELECT round, started_at, ended_at, verdict, message, completed_checks, "
                                    "total_checks FROM rounds WHERE campaign_id = ? ORDER BY round"), {id});
  while (q.next())
    record.rounds.append({q.value(0).toInt(), q.value(1).toString(), optionalText(q.value(2)), q.value(3).toString(),
                          q.value(4).toString(), q.value(5).toInt(), q.value(6).toInt()});

  q = prepared(m_db, QStringLiteral("SELECT round, step_id, status, message, completed_checks, planned_checks "
                                    "FROM steps WHERE campaign_id = ? ORDER BY round, position"), {id});
  while (q.next())
    record.steps.append({q.value(0).toInt(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                         optionalInt(q.value(4)), optionalInt(q.value(5))});

  q = prepared(m_db, QStringLiteral("SELECT round, step_id, node, test_id, status, metrics, duration_seconds, error, "
                                    "recorded_at FROM checks WHERE campaign_id = ? ORDER BY id"), {id});
  while (q.next()) {
    CheckRecord check{q.value(0).toInt(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                      q.value(4).toString(), jsonColumn(q.value(5)), std::nullopt, optionalText(q.value(7)),
                      q.value(8).toString()};
    if (!q.value(6).isNull()) check.durationSeconds = q.value(6).toDouble();
    record.checks.append(std::move(check));
  }

  q = prepared(m_db, QStringLiteral("SELECT round, step_id, message, isolated_node FROM bisections "
                                    "WHERE campaign_id = ? ORDER BY id"), {id});
  while (q.next())
    record.bisections.append(
        {q.value(0).toInt(), q.value(1).toString(), q.value(2).toString(), optionalText(q.value(3))});

  q = prepared(m_db, QStringLiteral("SELECT round, node, test_id, error FROM issues WHERE campaign_id = ? ORDER BY id"),
               {id});
  while (q.next())
    record.issues.append({q.value(0).toInt(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()});

  q = prepared(m_db, QStringLiteral("SELECT content FROM suggestions WHERE campaign_id = ? ORDER BY id"), {id});
  while (q.next()) record.suggestions.append(jsonColumn(q.value(0)));

  q = prepared(m_db, QStringLiteral("SELECT path, kind, written_at FROM reports WHERE campaign_id = ? ORDER BY id"),
               {id});
  while (q.next()) record.reports.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString()});
  return record;
}

HistoryReader::Resolved HistoryReader::resolveRun(const QString& run) const {
  if (run == QLatin1String("latest") || run == QLatin1String("previous")) {
    const int skip = run == QLatin1String("latest") ? 0 : 1;
    QSqlQuery q = prepared(m_db, QStringLiteral("SELECT id FROM campaigns ORDER BY started_at DESC, rowid DESC "
                                                "LIMIT 1 OFFSET ?"), {skip});
    if (q.next()) return {q.value(0).toString(), {}};
    return {std::nullopt, QStringLiteral("the history has no %1 run").arg(run)};
  }
  if (run.isEmpty()) return {std::nullopt, QStringLiteral("an empty run id")};
  QSqlQuery exact = prepared(m_db, QStringLiteral("SELECT id FROM campaigns WHERE id = ?"), {run});
  if (exact.next()) return {exact.value(0).toString(), {}};
  // Not LIKE: ids are compared exactly, case and wildcards included.
  QSqlQuery q = prepared(m_db, QStringLiteral("SELECT id FROM campaigns WHERE substr(id, 1, length(?)) = ? LIMIT 2"),
                         {run, run});
  QStringList found;
  while (q.next()) found << q.value(0).toString();
  if (found.size() == 1) return {found.first(), {}};
  if (found.isEmpty()) return {std::nullopt, QStringLiteral("no run id starts with \"%1\"").arg(run)};
  return {std::nullopt, QStringLiteral("\"%1\" matches more than one run; give more of the id").arg(run), true};
}

}  // namespace orvane
