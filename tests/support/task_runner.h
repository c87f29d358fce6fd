#pragma once

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace testing_support {

// Runs `task` on the real event loop until it finishes, for at most `limit` (a watchdog, not a
// wait that a test relies on). Rethrows the task's exception.
template<typename T>
auto runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto wrapper = [](QCoro::Task<T> t, std::optional<Value> &v, std::exception_ptr &e, bool &d,
                      QEventLoop &l) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await t;
                v = true;
            } else {
                v.emplace(co_await t);
            }
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
        l.quit();
    };
    auto running = wrapper(std::move(task), value, error, done, loop);
    if (!done) {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
        watchdog.start(limit);
        loop.exec();
    }
    if (!done)
        throw std::runtime_error("task did not finish within the watchdog limit");
    if (error)
        std::rethrow_exception(error);
    if constexpr (std::is_void_v<T>)
        return;
    else
        return std::move(*value);
}

} // namespace testing_support
