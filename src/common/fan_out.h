#pragma once

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <exception>
#include <algorithm>
#include <memory>
#include <optional>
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

namespace detail {

template <typename Item, typename Result, typename Start>
struct Window {
  std::vector<Item> items;
  Start start;
  std::vector<std::optional<Result>> results;
  size_t next = 0;
  std::exception_ptr firstError;
};

// One lane of the window: takes the next item as soon as its previous one is done.
template <typename Item, typename Result, typename Start>
QCoro::Task<> windowLane(std::shared_ptr<Window<Item, Result, Start>> window) {
  while (window->next < window->items.size()) {
    const size_t i = window->next++;
    try {
      window->results[i].emplace(co_await window->start(window->items[i]));
    } catch (...) {
      if (!window->firstError) window->firstError = std::current_exception();
    }
  }
}

}  // namespace detail

// As fanOut, but at most `width` tasks run at once: a sliding window in item order, the next
// item starting as soon as any running one ends. Results stay in item order.
template <typename Range, typename Start>
auto fanOutWindow(Range items, int width, Start start)
    -> QCoro::Task<std::vector<typename std::invoke_result_t<Start&, decltype(*std::begin(items))>::value_type>> {
  using Item = std::decay_t<decltype(*std::begin(items))>;
  using Result = typename std::invoke_result_t<Start&, decltype(*std::begin(items))>::value_type;
  auto window = std::make_shared<detail::Window<Item, Result, Start>>(
      detail::Window<Item, Result, Start>{{std::begin(items), std::end(items)}, std::move(start), {}, 0, nullptr});
  window->results.resize(window->items.size());
  const size_t lanes = std::min(window->items.size(), size_t(std::max(width, 1)));
  std::vector<QCoro::Task<>> running;
  for (size_t i = 0; i < lanes; ++i) running.push_back(detail::windowLane(window));
  for (auto& lane : running) co_await std::move(lane);
  if (window->firstError) std::rethrow_exception(window->firstError);
  std::vector<Result> results;
  results.reserve(window->results.size());
  for (auto& result : window->results) results.push_back(std::move(*result));
  co_return results;
}

namespace detail {

template <typename T>
struct Completions {
  std::deque<T> ready;
  std::exception_ptr error;
  std::coroutine_handle<> waiter;
};

template <typename T>
QCoro::Task<> deliverCompletion(QCoro::Task<T> task, std::shared_ptr<Completions<T>> state) {
  try {
    state->ready.push_back(co_await std::move(task));
  } catch (...) {
    if (!state->error) state->error = std::current_exception();
  }
  if (auto waiter = std::exchange(state->waiter, nullptr)) waiter.resume();
}

// Suspends until a completion is queued; forgets the waiter if the frame dies first.
template <typename T>
class NextCompletion {
 public:
  explicit NextCompletion(std::shared_ptr<Completions<T>> state) : m_state(std::move(state)) {}
  ~NextCompletion() {
    if (m_handle && m_state->waiter == m_handle) m_state->waiter = nullptr;
  }
  bool await_ready() const noexcept { return !m_state->ready.empty() || m_state->error; }
  void await_suspend(std::coroutine_handle<> h) noexcept { m_state->waiter = m_handle = h; }
  void await_resume() noexcept {}

 private:
  std::shared_ptr<Completions<T>> m_state;
  std::coroutine_handle<> m_handle;
};

}  // namespace detail

// Starts one task per item at once and yields each result as soon as its task finishes.
// Dropping the stream early leaves the started tasks to finish on their own.
template <typename Range, typename Start>
auto asCompleted(Range items, Start start)
    -> QCoro::AsyncGenerator<typename std::invoke_result_t<Start&, decltype(*std::begin(items))>::value_type> {
  using Result = typename std::invoke_result_t<Start&, decltype(*std::begin(items))>::value_type;
  auto state = std::make_shared<detail::Completions<Result>>();
  std::vector<QCoro::Task<>> deliveries;
  for (const auto& item : items) deliveries.push_back(detail::deliverCompletion(start(item), state));
  for (size_t i = 0; i < deliveries.size(); ++i) {
    co_await detail::NextCompletion<Result>(state);
    if (state->error) std::rethrow_exception(state->error);
    Result next = std::move(state->ready.front());
    state->ready.pop_front();
    co_yield std::move(next);
  }
}

}  // namespace orvane
