#include "common/clock.h"
#include "common/fan_out.h"
#include "support/await.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace orvane {
namespace {

using test::await;

TEST(FanOut, StartsAllAtOnceAndKeepsItemOrder) {
  VirtualClock clock;
  std::vector<int> finished;
  // The first item finishes last; results must still follow the items.
  auto task = fanOut(std::vector<int>{3, 1, 2}, [&](int n) -> QCoro::Task<int> {
    co_await clock.sleep(Millis(n * 1000));
    finished.push_back(n);
    co_return n * 10;
  });
  EXPECT_EQ(await(std::move(task)), (std::vector<int>{30, 10, 20}));
  EXPECT_EQ(finished, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(clock.now(), Millis(3000));  // ran side by side, not one after another
}

TEST(FanOut, RethrowsOnlyAfterEveryTaskFinished) {
  VirtualClock clock;
  int finished = 0;
  auto task = fanOut(std::vector<int>{1, 2, 3}, [&](int n) -> QCoro::Task<int> {
    co_await clock.sleep(Millis(n * 1000));
    ++finished;
    if (n == 1) throw std::runtime_error("node 1 failed");
    co_return n;
  });
  EXPECT_THROW(await(std::move(task)), std::runtime_error);
  EXPECT_EQ(finished, 3);
}

TEST(FanOutWindow, NeverRunsMoreThanTheWidthAndKeepsItemOrder) {
  // Item n sleeps n seconds; the long first one must not hold back the rest (a sliding window,
  // not batches).
  const std::vector<int> items{5, 1, 1, 1, 1, 2, 3, 1};
  struct Case {
    int width;
    int expectedPeak;
    qint64 expectedEndMs;
  };
  for (const Case& c : {Case{1, 1, 15000}, Case{2, 2, 8000}, Case{3, 3, 5000}, Case{64, 8, 5000}, Case{0, 1, 15000}}) {
    VirtualClock clock;
    int running = 0;
    int peak = 0;
    std::vector<int> started;
    auto task = fanOutWindow(items, c.width, [&, i = 0](int n) mutable -> QCoro::Task<int> {
      const int index = i++;
      started.push_back(index);
      peak = std::max(peak, ++running);
      co_await clock.sleep(Millis(n * 1000));
      --running;
      co_return index * 100 + n;
    });
    EXPECT_EQ(await(std::move(task)), (std::vector<int>{5, 101, 201, 301, 401, 502, 603, 701})) << c.width;
    EXPECT_EQ(peak, c.expectedPeak) << c.width;
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7})) << c.width;
    EXPECT_EQ(clock.now(), Millis(c.expectedEndMs)) << c.width;
  }
}

TEST(FanOutWindow, EmptyInputAndErrorsAfterEveryItemRan) {
  EXPECT_TRUE(await(fanOutWindow(std::vector<int>{}, 4, [](int n) -> QCoro::Task<int> { co_return n; })).empty());
  VirtualClock clock;
  int finished = 0;
  auto task = fanOutWindow(std::vector<int>{1, 2, 3, 4}, 2, [&](int n) -> QCoro::Task<int> {
    co_await clock.sleep(Millis(n * 1000));
    ++finished;
    if (n == 1) throw std::runtime_error("node 1 failed");
    co_return n;
  });
  EXPECT_THROW(await(std::move(task)), std::runtime_error);
  EXPECT_EQ(finished, 4);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

QCoro::Task<std::vector<int>> drain(QCoro::AsyncGenerator<int> stream) {
  std::vector<int> out;
  QCORO_FOREACH(int v, stream) { out.push_back(v); }
  co_return out;
}

TEST(AsCompleted, YieldsInCompletionOrder) {
  VirtualClock clock;
  auto stream = asCompleted(std::vector<int>{3, 1, 2}, [&](int n) -> QCoro::Task<int> {
    co_await clock.sleep(Millis(n * 1000));
    co_return n;
  });
  EXPECT_EQ(test::await(drain(std::move(stream))), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(clock.now(), Millis(3000));
}

TEST(AsCompleted, EmptyInputEndsAtOnceAndErrorsReachTheConsumer) {
  auto none = asCompleted(std::vector<int>{}, [](int n) -> QCoro::Task<int> { co_return n; });
  EXPECT_TRUE(test::await(drain(std::move(none))).empty());

  VirtualClock clock;
  auto failing = asCompleted(std::vector<int>{1, 2}, [&](int n) -> QCoro::Task<int> {
    co_await clock.sleep(Millis(n));
    if (n == 2) throw std::runtime_error("second failed");
    co_return n;
  });
  EXPECT_THROW(test::await(drain(std::move(failing))), std::runtime_error);
}

}  // namespace
}  // namespace orvane
