#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvane {

// Starts one task per item at once and collects the results in item order, whatever
// order they finish in. Every task is awaited before an error of one of them is rethrown,
// so no task outlives the call.
template <typename Range, typename Start>
auto fanOut(Range items, Start start)
    -> QCoro::Task<std::vector<typename std::invoke_result_t<Start&, decltype(*std::begin(items))>::value_type>> {
  using Result = typename std::invoke_result_t<Start&, decltype(*std::begin(items))>::value_type;
  std::vector<QCoro::Task<Result>> tasks;
  for (const auto& item : items) tasks.push_back(start(item));

  std::vector<Result> results;
  results.reserve(tasks.size());
  std::exception_ptr firstError;
  for (auto& task : tasks) {
    try {
      results.push_back(co_await std::move(task));
    } catch (...) {
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (firstError) std::rethrow_exception(firstError);
  co_return results;
}

}  // namespace orvane
