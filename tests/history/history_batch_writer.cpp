// history_batch_writer FILE CHECKS_PER_BATCH
// Records one campaign into FILE, one batch of CHECKS_PER_BATCH check results at a time, and
// prints "committed N" after each batch is written, until it is killed.
#include "engine/validation_event.h"
#include "engine/check_record.h"
#include "history/history_recorder.h"

#include <QCoreApplication>

#include <cstdio>
#include <variant>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) return 2;
  using namespace orvane;
  auto opened = HistoryDatabase::open(QString::fromLocal8Bit(argv[1]));
  if (auto* error = std::get_if<QString>(&opened)) {
    std::fprintf(stderr, "%s\n", qPrintable(*error));
    return 1;
  }
  const int perBatch = std::atoi(argv[2]);
  // Only the size limit ends a batch: the kill lands inside one.
  HistoryRecorder recorder(std::move(std::get<std::unique_ptr<HistoryDatabase>>(opened)),
                           QStringLiteral("crash-run"), QStringLiteral("validate"),
                           HistoryRecorder::Limits{perBatch, Millis(3600000)});
  const RunProgress progress{0, 0};
  for (long batch = 1;; ++batch) {
    for (int i = 0; i < perBatch; ++i) {
      const Json record = makeCheckRecord(QStringLiteral("health.batch"), QStringLiteral("node-%1").arg(batch),
                                          Json{{"status", "PASSED"}, {"metrics", {{"index", i}}}});
      recorder.onEvent(events::checkResult(QStringLiteral("R1"), record, Json::object(), progress));
    }
    if (!recorder.recording()) return 1;
    std::printf("committed %ld\n", batch);
    std::fflush(stdout);
  }
}
