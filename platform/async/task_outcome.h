#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace async {

// What a task ended with: its value (true for a task without one) or its exception; neither
// while it runs.
template<typename T>
struct TaskOutcome {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Value> value;
    std::exception_ptr error;

    bool done() const { return value.has_value() || error != nullptr; }
};

// Runs `task` to its end and keeps what it ended with in `state` (a TaskOutcome<T> or a type
// derived from it), then calls `state->taskEnded()` when the state has one (to wake a waiter,
// say). The state is shared, not the caller's: a task that outlives its caller's interest ends
// harmlessly into it.
template<typename T, typename State>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<State> state) {
    static_assert(std::is_base_of_v<TaskOutcome<T>, State>);
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            state->value = true;
        } else {
            state->value.emplace(co_await task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    if constexpr (requires { state->taskEnded(); })
        state->taskEnded();
}

} // namespace async
