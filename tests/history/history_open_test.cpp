#include "history/history_baselines.h"
#include "history/history_database.h"
#include "history/history_location.h"
#include "history/history_reader.h"
#include "history/history_recorder.h"
#include "history/history_schema.h"

#include "engine/validation_event.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

namespace orvane {
namespace {

std::unique_ptr<HistoryDatabase> openOk(const QString& file) {
  auto opened = HistoryDatabase::open(file);
  if (auto* error = std::get_if<QString>(&opened)) {
    ADD_FAILURE() << error->toStdString();
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<HistoryDatabase>>(opened));
}

QVariant scalar(QSqlDatabase& db, const QString& sql) {
  QSqlQuery q(db);
  if (!q.exec(sql) || !q.next()) return {};
  return q.value(0);
}

// Sets the environment for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value);
  }
  ~ScopedEnv() {
    if (m_had)
      qputenv(m_name, m_old);
    else
      qunsetenv(m_name);
  }

 private:
  const char* m_name;
  QByteArray m_old;
  bool m_had;
};

TEST(HistoryLocation, DataDirFirstThenXdgAndAPrivateDirectory) {
  QTemporaryDir dir;
  {
    ScopedEnv data("ORVANE_DATA_DIR", dir.filePath(QStringLiteral("a/b")).toUtf8());
    EXPECT_EQ(historyFilePath(), dir.filePath(QStringLiteral("a/b/history.sqlite")));
    ASSERT_FALSE(prepareHistoryDirectory(historyFilePath()));
    // User, group and other bits: the operator's alone.
    EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("a/b"))).permissions() & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
  }
  ScopedEnv data("ORVANE_DATA_DIR", QByteArray());
  ScopedEnv xdg("XDG_DATA_HOME", dir.filePath(QStringLiteral("xdg")).toUtf8());
  EXPECT_EQ(historyFilePath(), dir.filePath(QStringLiteral("xdg/orvane/history.sqlite")));
}

// A new file gets the whole schema, in WAL mode with foreign keys on; a file already at
// version 1 opens again with its rows, no step run twice.
TEST(HistorySchema, MigratesAnEmptyFileAndReopensAVersionOneFile) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("history.sqlite"));
  {
    auto history = openOk(file);
    ASSERT_TRUE(history);
    QSqlDatabase& db = history->db();
    EXPECT_EQ(scalar(db, QStringLiteral("PRAGMA user_version")).toInt(), historySchemaVersion());
    EXPECT_GE(historySchemaVersion(), 1);
    EXPECT_EQ(scalar(db, QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    EXPECT_EQ(scalar(db, QStringLiteral("PRAGMA foreign_keys")).toInt(), 1);
    for (const char* table : {"campaigns", "nodes", "rounds", "steps", "checks", "bisections", "issues", "suggestions",
                              "reports", "baselines"})
      EXPECT_EQ(scalar(db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '%1'")
                               .arg(QLatin1String(table)))
                    .toInt(),
                1)
          << table;
    HistoryRecorder recorder(std::move(history), QStringLiteral("run-v1"), QStringLiteral("validate"), {});
    recorder.onEvent(events::noWorkers());
    recorder.finish(std::nullopt);
  }
  // The version-1 file as an older build left it.
  {
    auto history = openOk(file);
    ASSERT_TRUE(history);
    EXPECT_EQ(scalar(history->db(), QStringLiteral("PRAGMA user_version")).toInt(), historySchemaVersion());
    const auto record = HistoryReader(history->db()).campaign(QStringLiteral("run-v1"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->summary.verdict, QStringLiteral("fail"));
    ASSERT_EQ(record->issues.size(), 1);
    EXPECT_EQ(record->issues[0].testId, QStringLiteral("validation.preflight.workers"));
    // A reference to a campaign that does not exist is refused: the keys are enforced.
    QSqlQuery q(history->db());
    EXPECT_FALSE(q.exec(QStringLiteral("INSERT INTO reports (campaign_id, path, kind, written_at) "
                                       "VALUES ('nope', '/x.pdf', 'pdf', 'now')")));
  }
}

// A file exactly as a version-1 build left it: the later steps run once, its rows stay, and
// what they added works on them.
TEST(HistorySchema, MigratesAFileOfVersionOne) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("history.sqlite"));
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
    db.setDatabaseName(file);
    ASSERT_TRUE(db.open());
    ASSERT_EQ(migrateHistorySchema(db, 1), std::nullopt);
    EXPECT_EQ(scalar(db, QStringLiteral("PRAGMA user_version")).toInt(), 1);
    EXPECT_EQ(scalar(db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'baselines'")).toInt(), 0);
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO campaigns (id, source, started_at, verdict) "
                                      "VALUES ('old-pass', 'run', '2026-01-01T00:00:00.000Z', 'pass')")));
    ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO nodes (campaign_id, position, address, node_id) "
                                      "VALUES ('old-pass', 0, '10.0.0.1', 'gpu-node-01')")));
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("v1"));

  auto history = openOk(file);
  ASSERT_TRUE(history);
  EXPECT_EQ(scalar(history->db(), QStringLiteral("PRAGMA user_version")).toInt(), historySchemaVersion());
  EXPECT_EQ(HistoryReader(history->db()).campaigns().size(), 1);
  HistoryBaselines baselines(history->db());
  EXPECT_EQ(baselines.baselineOf(QStringLiteral("10.0.0.1"))->campaignId, QStringLiteral("old-pass"));
  EXPECT_EQ(baselines.set(QStringLiteral("old-pass")), std::nullopt);
  EXPECT_TRUE(baselines.baselineOf(QStringLiteral("10.0.0.1"))->setByHand);
}

// A history that cannot be used gives one warning naming the file and the reason; the recorder
// then takes a whole run without recording and without failing, and the file is left as it was.
TEST(HistoryOpen, AnUnusableFileWarnsOnceAndTheRunGoesOnUnrecorded) {
  struct Case {
    const char* name;
    // Prepares the data directory; returns the directory to use.
    std::function<QString(const QTemporaryDir&)> prepare;
    const char* reason;
  };
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  const Case cases[] = {
      {"garbage file",
       [&](const QTemporaryDir& d) {
         write(d.filePath(QStringLiteral("history.sqlite")), QByteArray(4096, 'x'));
         return d.path();
       },
       "file is not a database"},
      {"newer schema",
       [](const QTemporaryDir& d) {
         {
           QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
           db.setDatabaseName(d.filePath(QStringLiteral("history.sqlite")));
           EXPECT_TRUE(db.open());
           QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = 99"));
           db.close();
         }
         QSqlDatabase::removeDatabase(QStringLiteral("newer"));
         return d.path();
       },
       "schema version 99 is newer than this build knows"},
      {"data directory is a file",
       [&](const QTemporaryDir& d) {
         write(d.filePath(QStringLiteral("plain")), "not a directory");
         return d.filePath(QStringLiteral("plain"));
       },
       "is not a directory"},
      // Not writable even for root.
      {"read-only directory", [](const QTemporaryDir&) { return QStringLiteral("/proc/self"); }, "unable to open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString dataDir = c.prepare(dir);
    const QString file = dataDir + QStringLiteral("/history.sqlite");
    QFile before(file);
    const QByteArray bytesBefore = before.open(QIODevice::ReadOnly) ? before.readAll() : QByteArray();
    before.close();

    ScopedEnv env("ORVANE_DATA_DIR", dataDir.toUtf8());
    ::testing::internal::CaptureStderr();
    {
      auto recorder = HistoryRecorder::openDefault(QStringLiteral("unrecorded"), QStringLiteral("validate"));
      EXPECT_FALSE(recorder->recording());
      recorder->beginRound(1);
      recorder->onEvent(events::noWorkers());
      recorder->addReport(QStringLiteral("/tmp/r.pdf"), QStringLiteral("pdf"));
      recorder->finish(std::nullopt);
      EXPECT_FALSE(recorder->flush());
    }
    const QString err = QString::fromStdString(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(err.count(u'\n'), 1) << err.toStdString();
    EXPECT_TRUE(err.startsWith(QStringLiteral("[history] run history not recorded: ") + file + QStringLiteral(": ")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String(c.reason), Qt::CaseInsensitive)) << err.toStdString();

    QFile after(file);
    if (after.open(QIODevice::ReadOnly)) EXPECT_EQ(after.readAll(), bytesBefore);
  }
}

}  // namespace
}  // namespace orvane
