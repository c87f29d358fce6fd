#pragma once

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace testing_support {

namespace detail {

template<typename T>
struct RunState {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    bool done = false;
    QPointer<QEventLoop> loop;
};

// Shared state, not references to the caller's stack: a task that outlives its watchdog must
// finish harmlessly, not write into a later test's frame.
template<typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<RunState<T>> state) {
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
    state->done = true;
    if (state->loop)
        state->loop->quit();
}

} // namespace detail

// Runs `task` on the real event loop until it finishes, for at most `limit` (a watchdog, not a
// wait that a test relies on). Rethrows the task's exception.
template<typename T>
auto runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto state = std::make_shared<detail::RunState<T>>();
    QEventLoop loop;
    state->loop = &loop;
    detail::runInto<T>(std::move(task), state);
    if (!state->done) {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
        watchdog.start(limit);
        loop.exec();
    }
    if (!state->done)
        throw std::runtime_error("task did not finish within the watchdog limit");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (std::is_void_v<T>)
        return;
    else
        return std::move(*state->value);
}

} // namespace testing_support
