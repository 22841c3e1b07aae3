#include "support/manual_clock.h"
#include "support/qt_printers.h"
#include "workflow/run/event_log.h"
#include "workflow/run/heartbeat.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(EventLog, KeepsTheNewest120LinesNewestFirstAndUnchanged) {
  EventLog log;
  for (int i = 1; i <= 121; ++i) log.append(QStringLiteral("  line %1").arg(i));
  ASSERT_EQ(log.lines().size(), 120);
  EXPECT_EQ(log.lines().first(), QStringLiteral("  line 121"));
  EXPECT_EQ(log.lines().last(), QStringLiteral("  line 2"));
  EXPECT_FALSE(log.lines().contains(QStringLiteral("  line 1")));
}

struct HeartbeatFixture : ::testing::Test {
  test::ManualClock clock;
  QString label = QStringLiteral("N/A");
  QList<std::pair<qint64, QString>> sent;  // (virtual seconds, session)
  Heartbeat heartbeat{clock, Millis(30000), [this] { return label; },
                      [this](const QString& id) { sent.append({clock.now().count() / 1000, id}); }};
};

TEST_F(HeartbeatFixture, BeatsAtOnceAndEveryPeriodWithTheCurrentSession) {
  label = QStringLiteral("s-1");
  heartbeat.start();
  clock.advance(Millis(65000));
  label = QStringLiteral("s-2");
  clock.advance(Millis(30000));
  const QList<std::pair<qint64, QString>> expected = {
      {0, QStringLiteral("s-1")}, {30, QStringLiteral("s-1")}, {60, QStringLiteral("s-1")}, {90, QStringLiteral("s-2")}};
  EXPECT_EQ(sent, expected);
}

TEST_F(HeartbeatFixture, WithoutASessionTheTimerRunsButSendsNothingUntilOneExists) {
  heartbeat.start();
  clock.advance(Millis(95000));
  EXPECT_TRUE(heartbeat.isRunning());
  EXPECT_TRUE(sent.isEmpty());
  label = QStringLiteral("s-1");
  clock.advance(Millis(30000));
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent.first(), std::make_pair(qint64(120), QStringLiteral("s-1")));
}

TEST_F(HeartbeatFixture, RestartingReplacesTheTimerAndStopEndsIt) {
  label = QStringLiteral("s-1");
  heartbeat.start();
  clock.advance(Millis(10000));
  heartbeat.start();  // one beat now, the next one 30 s from here, not two timers
  clock.advance(Millis(45000));
  const QList<std::pair<qint64, QString>> expected = {
      {0, QStringLiteral("s-1")}, {10, QStringLiteral("s-1")}, {40, QStringLiteral("s-1")}};
  EXPECT_EQ(sent, expected);
  heartbeat.stop();
  EXPECT_FALSE(heartbeat.isRunning());
  clock.advance(Millis(120000));
  EXPECT_EQ(sent.size(), 3);
}

}  // namespace
}  // namespace orvane
