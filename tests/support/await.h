#pragma once

#include "common/wait_for.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <vector>

namespace orvane::test {

// Runs the event loop until the task completes; rethrows its error.
template <typename T>
T await(QCoro::Task<T>&& task) {
  return orvane::waitForTask(std::move(task));
}

template <typename T>
QCoro::Task<std::vector<T>> collectAsync(QCoro::AsyncGenerator<T> generator) {
  std::vector<T> items;
  auto it = co_await generator.begin();
  while (it != generator.end()) {
    items.push_back(std::move(*it));
    co_await ++it;
  }
  co_return items;
}

// Every item of a stream, in order; rethrows the stream's error.
template <typename T>
std::vector<T> collect(QCoro::AsyncGenerator<T>&& generator) {
  return await(collectAsync(std::move(generator)));
}

}  // namespace orvane::test
