#include "history/history_writes.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace orvane::history_writes {

namespace {

QVariant nullable(const std::optional<QString>& text) { return text ? QVariant(*text) : QVariant(); }
QVariant nullable(const std::optional<int>& value) { return value ? QVariant(*value) : QVariant(); }
QVariant nullable(const std::optional<double>& value) { return value ? QVariant(*value) : QVariant(); }
QVariant jsonText(const Json& value) { return QString::fromUtf8(toBytes(value)); }

Result run(HistoryDatabase& db, const QString& sql, const QVariantList& values) {
  QString prepareError;
  QSqlQuery* query = db.statement(sql, prepareError);
  if (!query) return prepareError;
  for (int i = 0; i < values.size(); ++i) query->bindValue(i, values[i]);
  const bool ok = query->exec();
  const Result error = ok ? Result() : Result(query->lastError().text());
  query->finish();
  return error;
}

}  // namespace

Result beginCampaign(HistoryDatabase& db, const QString& id, const QString& source, const QString& now) {
  return run(db,
             QStringLiteral("INSERT INTO campaigns (id, source, started_at) VALUES (?, ?, ?) "
                            "ON CONFLICT (id) DO UPDATE SET ended_at = NULL, verdict = 'incomplete', end_reason = NULL"),
             {id, source, now});
}

Result endCampaign(HistoryDatabase& db, const QString& id, const QString& verdict, const std::optional<QString>& reason,
                   const QString& now) {
  return run(db, QStringLiteral("UPDATE campaigns SET ended_at = ?, verdict = ?, end_reason = ? WHERE id = ?"),
             {now, verdict, nullable(reason), id});
}

Result beginRound(HistoryDatabase& db, const QString& id, int round, const QString& now) {
  if (auto error = run(db, QStringLiteral("DELETE FROM rounds WHERE campaign_id = ? AND round = ?"), {id, round}))
    return error;
  return run(db, QStringLiteral("INSERT INTO rounds (campaign_id, round, started_at) VALUES (?, ?, ?)"),
             {id, round, now});
}

Result endRound(HistoryDatabase& db, const QString& id, int round, const QString& verdict, const QString& message,
                const QString& now) {
  return run(db,
             QStringLiteral("UPDATE rounds SET ended_at = ?, verdict = ?, message = ? WHERE campaign_id = ? AND round = ?"),
             {now, verdict, message, id, round});
}

Result progress(HistoryDatabase& db, const QString& id, int round, int completed, int total) {
  if (auto error = run(db,
                       QStringLiteral("UPDATE rounds SET completed_checks = ?, total_checks = ? "
                                      "WHERE campaign_id = ? AND round = ?"),
                       {completed, total, id, round}))
    return error;
  return run(db, QStringLiteral("UPDATE campaigns SET completed_checks = ?, total_checks = ? WHERE id = ?"),
             {completed, total, id});
}

Result putNode(HistoryDatabase& db, const QString& id, const QString& address, const QString& nodeId) {
  return run(db,
             QStringLiteral("INSERT INTO nodes (campaign_id, position, address, node_id) "
                            "VALUES (?, (SELECT COUNT(*) FROM nodes WHERE campaign_id = ?), ?, ?) "
                            "ON CONFLICT (campaign_id, node_id) DO UPDATE SET address = excluded.address"),
             {id, id, address, nodeId});
}

Result putGpuSummary(HistoryDatabase& db, const QString& id, const QString& nodeId, const Json& summary) {
  // A node the list did not name still gets its row, without an address.
  return run(db,
             QStringLiteral("INSERT INTO nodes (campaign_id, position, address, node_id, gpu_summary) "
                            "VALUES (?, (SELECT COUNT(*) FROM nodes WHERE campaign_id = ?), '', ?, ?) "
                            "ON CONFLICT (campaign_id, node_id) DO UPDATE SET gpu_summary = excluded.gpu_summary"),
             {id, id, nodeId, jsonText(summary)});
}

Result putStep(HistoryDatabase& db, const QString& id, int round, const StepChange& step, const QString& now) {
  const bool start = step.status == QLatin1String("running");
  return run(db,
             QStringLiteral("INSERT INTO steps (campaign_id, round, step_id, position, status, message, started_at, "
                            "ended_at, completed_checks, planned_checks) "
                            "VALUES (?, ?, ?, (SELECT COUNT(*) FROM steps WHERE campaign_id = ? AND round = ?), "
                            "?, ?, ?, ?, ?, ?) "
                            "ON CONFLICT (campaign_id, round, step_id) DO UPDATE SET status = excluded.status, "
                            "message = excluded.message, "
                            "started_at = COALESCE(excluded.started_at, started_at), ended_at = excluded.ended_at, "
                            "completed_checks = COALESCE(excluded.completed_checks, completed_checks), "
                            "planned_checks = COALESCE(excluded.planned_checks, planned_checks)"),
             {id, round, step.stepId, id, round, step.status, step.message, start ? QVariant(now) : QVariant(),
              start ? QVariant() : QVariant(now), nullable(step.completedChecks), nullable(step.plannedChecks)});
}

Result addCheck(HistoryDatabase& db, const QString& id, int round, const CheckRow& check, const QString& now) {
  return run(db,
             QStringLiteral("INSERT INTO checks (campaign_id, round, step_id, node, test_id, status, metrics, "
                            "duration_seconds, error, recorded_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             {id, round, check.stepId, check.node, check.testId, check.status,
              jsonText(check.metrics.is_object() ? check.metrics : Json::object()), nullable(check.durationSeconds),
              nullable(check.error), now});
}

Result addBisection(HistoryDatabase& db, const QString& id, int round, const QString& stepId, const QString& message,
                    const std::optional<QString>& isolatedNode, const QString& now) {
  return run(db,
             QStringLiteral("INSERT INTO bisections (campaign_id, round, step_id, message, isolated_node, recorded_at) "
                            "VALUES (?, ?, ?, ?, ?, ?)"),
             {id, round, stepId, message, nullable(isolatedNode), now});
}

Result addIssue(HistoryDatabase& db, const QString& id, int round, const QString& node, const QString& testId,
                const QString& error) {
  return run(db, QStringLiteral("INSERT INTO issues (campaign_id, round, node, test_id, error) VALUES (?, ?, ?, ?, ?)"),
             {id, round, node, testId, error});
}

Result replaceSuggestions(HistoryDatabase& db, const QString& id, const Json& suggestions, const QString& now) {
  if (auto error = run(db, QStringLiteral("DELETE FROM suggestions WHERE campaign_id = ?"), {id})) return error;
  for (const Json& suggestion : suggestions)
    if (auto error = run(db, QStringLiteral("INSERT INTO suggestions (campaign_id, content, recorded_at) VALUES (?, ?, ?)"),
                         {id, jsonText(suggestion), now}))
      return error;
  return std::nullopt;
}

Result addReport(HistoryDatabase& db, const QString& id, const QString& path, const QString& kind, const QString& now) {
  return run(db, QStringLiteral("INSERT INTO reports (campaign_id, path, kind, written_at) VALUES (?, ?, ?, ?)"),
             {id, path, kind, now});
}

}  // namespace orvane::history_writes
