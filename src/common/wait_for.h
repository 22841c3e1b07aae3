#pragma once

#include <QEventLoop>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace orvane {

namespace detail {

struct WaitState {
  QEventLoop loop;
  std::exception_ptr error;
  bool done = false;
};

template <typename T, typename Result>
QCoro::Task<> settle(QCoro::Task<T>& task, Result& result, WaitState& state) {
  try {
    if constexpr (std::is_void_v<T>)
      co_await std::move(task);
    else
      result.emplace(co_await std::move(task));
  } catch (...) {
    state.error = std::current_exception();
  }
  state.done = true;
  state.loop.quit();
}

}  // namespace detail

// Runs a nested event loop until `task` completes; returns its value or rethrows its error.
// For tests and the main() of command-line tools only, never inside event handlers.
// (QCoro::waitFor never returns when the task throws.)
template <typename T>
T waitForTask(QCoro::Task<T> task) {
  detail::WaitState state;
  using Slot = std::conditional_t<std::is_void_v<T>, std::optional<bool>, std::optional<T>>;
  Slot result;
  auto settling = detail::settle(task, result, state);
  if (!state.done) state.loop.exec();
  if (state.error) std::rethrow_exception(state.error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace orvane
