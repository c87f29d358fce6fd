#include "async/clock.h"

#include <algorithm>
#include <limits>

namespace async {

qint64 saturatingAdd(qint64 base, Millis delay) {
    const qint64 span = std::max<qint64>(0, delay.count());
    if (base > 0 && span > std::numeric_limits<qint64>::max() - base)
        return std::numeric_limits<qint64>::max();
    return base + span;
}

// Holds a plain pointer: GCC 12 may destroy non-trivial members of a co_await operand twice.
struct SleepAwaiter {
    Clock *clock;
    Millis delay;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { clock->_park(delay, waiter); }
    void await_resume() const noexcept {}
};

void Clock::_park(Millis delay, std::coroutine_handle<> waiter) {
    const SleepKey key{saturatingAdd(nowMs(), delay), m_sleepSequence++};
    m_sleepers.emplace(key, Sleeper{waiter, 0});
    m_sleepers[key].timer = singleShot(delay, [this, key] {
        auto node = m_sleepers.extract(key);
        if (!node.empty())
            node.mapped().waiter.resume();
    });
}

QCoro::Task<> Clock::sleep(Millis delay) {
    if (m_shutDown)
        co_return;
    co_await SleepAwaiter{this, delay};
}

void Clock::shutdown() {
    if (m_shutDown)
        return;
    m_shutDown = true;
    _dropAllTimers();
    // Taken first: a woken coroutine may sleep again, which now ends at once.
    const std::map<SleepKey, Sleeper> sleepers = std::exchange(m_sleepers, {});
    for (const auto &[key, sleeper] : sleepers)
        sleeper.waiter.resume();
}

} // namespace async
