#pragma once

#include "async/task_outcome.h"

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

// Shared state, not references to the caller's stack: a task that outlives its watchdog must
// finish harmlessly, not write into a later test's frame.
template<typename T>
struct RunState : async::TaskOutcome<T> {
    QPointer<QEventLoop> loop;

    void taskEnded() {
        if (loop)
            loop->quit();
    }
};

} // namespace detail

// Runs `task` on the real event loop until it finishes, for at most `limit` (a watchdog, not a
// wait that a test relies on). Rethrows the task's exception.
template<typename T>
auto runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto state = std::make_shared<detail::RunState<T>>();
    QEventLoop loop;
    state->loop = &loop;
    async::runInto<T>(std::move(task), state);
    if (!state->done()) {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
        watchdog.start(limit);
        loop.exec();
    }
    if (!state->done())
        throw std::runtime_error("task did not finish within the watchdog limit");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (std::is_void_v<T>)
        return;
    else
        return std::move(*state->value);
}

} // namespace testing_support
