#include "async/clock.h"

namespace async {
namespace {

struct SleepAwaiter {
    Clock &clock;
    Millis delay;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        clock.singleShot(delay, [waiter] { waiter.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<> Clock::sleep(Millis delay) {
    co_await SleepAwaiter{*this, delay};
}

} // namespace async
