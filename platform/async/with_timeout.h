#pragma once

#include "async/clock.h"
#include "async/task_outcome.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace async {

namespace detail {

template<typename T>
struct RaceState : TaskOutcome<T> {
    bool finished = false;
    std::coroutine_handle<> waiter;

    void taskEnded() { finish(); }
    void finish() {
        if (finished)
            return;
        finished = true;
        if (auto h = std::exchange(waiter, {}))
            h.resume();
    }
};

// Holds a plain pointer: GCC 12 may destroy non-trivial members of a co_await operand twice.
template<typename T>
struct RaceAwaiter {
    RaceState<T> *state;
    bool await_ready() const noexcept { return state->finished; }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    void await_resume() const noexcept {}
};

} // namespace detail

// Waits for `task` for at most `limit` of the clock's time. Answers the task's value, or none
// when the limit came first; the task's own exception is rethrown. A task that loses the race
// still runs to its end (coroutines cannot be stopped from outside) and its result is dropped.
template<typename T>
QCoro::Task<std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>>
withTimeout(Clock &clock, Millis limit, QCoro::Task<T> task) {
    auto state = std::make_shared<detail::RaceState<T>>();
    runInto<T>(std::move(task), state);
    const auto timer = clock.singleShot(limit, [state] { state->finish(); });
    co_await detail::RaceAwaiter<T>{state.get()};
    clock.cancel(timer);
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::move(state->value);
}

} // namespace async
