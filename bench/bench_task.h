#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <optional>
#include <type_traits>
#include <utility>

namespace bench {

// Drives the event loop until the task is done, as the GUI thread would; answers its result.
template<typename T>
T finish(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    auto driver = [](QCoro::Task<T> t, auto &v, bool &d, QEventLoop &l) -> QCoro::Task<> {
        if constexpr (std::is_void_v<T>) {
            co_await t;
            v = true;
        } else {
            v.emplace(co_await t);
        }
        d = true;
        l.quit();
    };
    auto running = driver(std::move(task), value, done, loop);
    if (!done)
        loop.exec();
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

} // namespace bench
