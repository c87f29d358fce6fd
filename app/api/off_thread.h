#pragma once

#include <QCoro/QCoroTask>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>

namespace off_thread_detail {

template<typename T>
struct Result {
    std::shared_ptr<T> value;
    std::exception_ptr error;
};

// Resumes the coroutine when the watched work has finished. A watcher always reports through
// the event loop, even for work that finished before it was watched. Holds plain pointers (see
// README on awaiters and GCC 12).
template<typename T>
struct FinishedAwaiter {
    QFutureWatcher<Result<T>> *watcher;
    const QFuture<Result<T>> *future;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [waiter] { waiter.resume(); },
                         Qt::SingleShotConnection);
        watcher->setFuture(*future);
    }
    void await_resume() const noexcept {}
};

} // namespace off_thread_detail

// Runs `work` (reading a large answer, say) on a worker thread and answers its value on the
// calling thread as a queued call, even when the work was done before anyone waited; an
// exception of the work is raised here. Taking the value over costs the calling thread nothing,
// whatever its size; what the work captured is dropped on the worker.
template<typename T>
QCoro::Task<T> offThread(std::function<T()> work) {
    using Result = off_thread_detail::Result<T>;
    QFuture<Result> running = QtConcurrent::run([work = std::move(work)] {
        Result result;
        try {
            result.value = std::make_shared<T>(work());
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    });
    QFutureWatcher<Result> watcher;
    co_await off_thread_detail::FinishedAwaiter<T>{&watcher, &running};
    const Result result = running.result();
    if (result.error)
        std::rethrow_exception(result.error);
    T value = std::move(*result.value);
    co_return value;
}
