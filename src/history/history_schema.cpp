#include "history/history_schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <vector>

namespace orvane {

namespace {

// Step N takes a file from user_version N-1 to N. Add a step; never edit a shipped one.
const std::vector<const char*>& migrationSteps() {
  static const std::vector<const char*> steps = {
      // 1: the first schema (docs/history.md).
      R"sql(
CREATE TABLE campaigns (
  id TEXT PRIMARY KEY,
  source TEXT NOT NULL,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  verdict TEXT NOT NULL DEFAULT 'incomplete' CHECK (verdict IN ('pass', 'fail', 'incomplete')),
  end_reason TEXT,
  completed_checks INTEGER NOT NULL DEFAULT 0,
  total_checks INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX campaigns_by_start ON campaigns (started_at);
CREATE TABLE nodes (
  campaign_id TEXT NOT NULL REFERENCES campaigns (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  address TEXT NOT NULL,
  node_id TEXT NOT NULL,
  gpu_summary TEXT,
  PRIMARY KEY (campaign_id, node_id)
);
CREATE TABLE rounds (
  campaign_id TEXT NOT NULL REFERENCES campaigns (id) ON DELETE CASCADE,
  round INTEGER NOT NULL,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  verdict TEXT NOT NULL DEFAULT 'incomplete' CHECK (verdict IN ('pass', 'fail', 'incomplete')),
  message TEXT,
  completed_checks INTEGER NOT NULL DEFAULT 0,
  total_checks INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (campaign_id, round)
);
CREATE TABLE steps (
  campaign_id TEXT NOT NULL,
  round INTEGER NOT NULL,
  step_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'running',
  message TEXT NOT NULL DEFAULT '',
  started_at TEXT,
  ended_at TEXT,
  completed_checks INTEGER,
  planned_checks INTEGER,
  PRIMARY KEY (campaign_id, round, step_id),
  FOREIGN KEY (campaign_id, round) REFERENCES rounds (campaign_id, round) ON DELETE CASCADE
);
CREATE TABLE checks (
  id INTEGER PRIMARY KEY,
  campaign_id TEXT NOT NULL,
  round INTEGER NOT NULL,
  step_id TEXT NOT NULL,
  node TEXT NOT NULL,
  test_id TEXT NOT NULL,
  status TEXT NOT NULL,
  metrics TEXT NOT NULL DEFAULT '{}',
  duration_seconds REAL,
  error TEXT,
  recorded_at TEXT NOT NULL,
  FOREIGN KEY (campaign_id, round) REFERENCES rounds (campaign_id, round) ON DELETE CASCADE
);
CREATE INDEX checks_by_campaign ON checks (campaign_id, round, node, test_id);
CREATE TABLE bisections (
  id INTEGER PRIMARY KEY,
  campaign_id TEXT NOT NULL,
  round INTEGER NOT NULL,
  step_id TEXT NOT NULL,
  message TEXT NOT NULL,
  isolated_node TEXT,
  recorded_at TEXT NOT NULL,
  FOREIGN KEY (campaign_id, round) REFERENCES rounds (campaign_id, round) ON DELETE CASCADE
);
CREATE TABLE issues (
  id INTEGER PRIMARY KEY,
  campaign_id TEXT NOT NULL,
  round INTEGER NOT NULL,
  node TEXT NOT NULL,
  test_id TEXT NOT NULL,
  error TEXT NOT NULL,
  FOREIGN KEY (campaign_id, round) REFERENCES rounds (campaign_id, round) ON DELETE CASCADE
);
CREATE TABLE suggestions (
  id INTEGER PRIMARY KEY,
  campaign_id TEXT NOT NULL REFERENCES campaigns (id) ON DELETE CASCADE,
  content TEXT NOT NULL,
  recorded_at TEXT NOT NULL
);
CREATE TABLE reports (
  id INTEGER PRIMARY KEY,
  campaign_id TEXT NOT NULL REFERENCES campaigns (id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  kind TEXT NOT NULL,
  written_at TEXT NOT NULL
);
)sql",
      // 2: the baseline each node set is measured against, when set by hand.
      R"sql(
CREATE TABLE baselines (
  node_set TEXT PRIMARY KEY,
  campaign_id TEXT NOT NULL REFERENCES campaigns (id) ON DELETE CASCADE,
  set_at TEXT NOT NULL
);
)sql",
  };
  return steps;
}

QString failure(const QSqlQuery& query) { return query.lastError().text(); }

std::optional<QString> exec(QSqlDatabase& db, const QString& statement) {
  QSqlQuery query(db);
  if (!query.exec(statement)) return failure(query);
  return std::nullopt;
}

// QSqlQuery runs one statement at a time; the steps are written one statement per ';'.
std::optional<QString> runStep(QSqlDatabase& db, const QString& script, int version) {
  for (const QString& statement : script.split(u';', Qt::SkipEmptyParts)) {
    if (statement.trimmed().isEmpty()) continue;
    if (auto error = exec(db, statement)) return error;
  }
  return exec(db, QStringLiteral("PRAGMA user_version = %1").arg(version));
}

}  // namespace

int historySchemaVersion() { return int(migrationSteps().size()); }

std::optional<QString> migrateHistorySchema(QSqlDatabase& db, std::optional<int> upTo) {
  const int target = upTo.value_or(historySchemaVersion());
  QSqlQuery query(db);
  if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) return failure(query);
  const int found = query.value(0).toInt();
  query.finish();
  if (found > historySchemaVersion())
    return QStringLiteral("its schema version %1 is newer than this build knows (%2)")
        .arg(found)
        .arg(historySchemaVersion());
  for (int version = found + 1; version <= target; ++version) {
    if (!db.transaction()) return db.lastError().text();
    if (auto error = runStep(db, QString::fromUtf8(migrationSteps()[size_t(version - 1)]), version)) {
      db.rollback();
      return QStringLiteral("migration to schema version %1 failed: %2").arg(version).arg(*error);
    }
    if (!db.commit()) return db.lastError().text();
  }
  return std::nullopt;
}

}  // namespace orvane
