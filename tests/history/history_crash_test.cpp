#include "history/history_database.h"
#include "history/history_reader.h"
#include "support/signal_process.h"

#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <csignal>

namespace orvane {
namespace {

// A writer killed with SIGKILL in the middle of a batch: every batch it reported written is
// there whole, the one in flight is absent, and the file is sound.
TEST(HistoryCrash, AKilledWriterKeepsEveryWrittenBatchAndASoundFile) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("history.sqlite"));
  constexpr int kPerBatch = 3000;
  QProcess writer;
  writer.start(QStringLiteral(HISTORY_BATCH_WRITER_PATH), {file, QString::number(kPerBatch)});
  ASSERT_TRUE(writer.waitForStarted());
  QByteArray out;
  while (!out.contains("committed 3\n") && writer.waitForReadyRead(30000)) out += writer.readAllStandardOutput();
  ASSERT_TRUE(out.contains("committed 3\n")) << out.toStdString() << writer.readAllStandardError().toStdString();
  ASSERT_TRUE(signalProcess(writer, SIGKILL));
  ASSERT_TRUE(writer.waitForFinished(10000));
  ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit);
  out += writer.readAllStandardOutput();
  const int reported = int(out.count("committed "));

  auto opened = HistoryDatabase::open(file);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<HistoryDatabase>>(opened)) << std::get<QString>(opened).toStdString();
  QSqlDatabase& db = std::get<std::unique_ptr<HistoryDatabase>>(opened)->db();
  QSqlQuery q(db);
  ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
  EXPECT_EQ(q.value(0).toString(), QStringLiteral("ok"));

  // Rows per batch: every batch whole; at most the one written after the last report line.
  ASSERT_TRUE(q.exec(QStringLiteral("SELECT node, COUNT(*) FROM checks GROUP BY node ORDER BY CAST(substr(node, 6) AS INTEGER)")));
  int batches = 0;
  while (q.next()) {
    ++batches;
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("node-%1").arg(batches));
    EXPECT_EQ(q.value(1).toInt(), kPerBatch) << q.value(0).toString().toStdString();
  }
  EXPECT_GE(batches, reported);
  EXPECT_LE(batches, reported + 1);

  const auto record = HistoryReader(db).campaign(QStringLiteral("crash-run"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->summary.verdict, QStringLiteral("incomplete"));
  EXPECT_FALSE(record->summary.endedAt);
}

}  // namespace
}  // namespace orvane
