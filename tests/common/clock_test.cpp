#include "common/clock.h"
#include "support/await.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <optional>

namespace orvane {
namespace {

using test::await;

QCoro::Task<Millis> sleepThenStamp(Clock& clock, Millis d, std::vector<int>& order, int id) {
  co_await clock.sleep(d);
  order.push_back(id);
  co_return clock.now();
}

TEST(VirtualClock, SleepsAdvanceTimeWithoutWaiting) {
  VirtualClock clock;
  std::vector<int> order;
  QCoro::Task<Millis> schedule = [](Clock& c, std::vector<int>& o) -> QCoro::Task<Millis> {
    for (int s : {5, 10, 20, 40, 60}) co_await sleepThenStamp(c, Millis(s * 1000), o, s);
    co_return c.now();
  }(clock, order);
  EXPECT_EQ(await(std::move(schedule)), Millis(135000));
  EXPECT_EQ(order, (std::vector<int>{5, 10, 20, 40, 60}));
}

TEST(VirtualClock, ConcurrentSleepersWakeEarliestFirstAtTheirOwnTime) {
  VirtualClock clock;
  std::vector<int> order;
  auto slow = sleepThenStamp(clock, Millis(3000), order, 3);
  auto fast = sleepThenStamp(clock, Millis(1000), order, 1);
  EXPECT_EQ(await(std::move(fast)), Millis(1000));
  EXPECT_EQ(await(std::move(slow)), Millis(3000));
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

TEST(VirtualClock, DestroyedTicketNeverFires) {
  VirtualClock clock;
  bool fired = false;
  auto ticket = clock.schedule(Millis(10), [&] { fired = true; });
  ticket.reset();
  std::vector<int> order;
  await(sleepThenStamp(clock, Millis(20), order, 1));
  EXPECT_FALSE(fired);
}

TEST(RealClock, SleepWaitsAtLeastTheDuration) {
  RealClock clock;
  std::vector<int> order;
  const Millis start = clock.now();
  const Millis end = await(sleepThenStamp(clock, Millis(30), order, 1));
  EXPECT_GE(end - start, Millis(30));
}

}  // namespace
}  // namespace orvane
