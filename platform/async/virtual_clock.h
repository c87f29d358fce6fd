#pragma once

#include "async/clock.h"

#include <map>
#include <utility>

namespace async {

// A clock for tests: time stands still until the driver moves it. Timers and sleeps are parked
// in due-time order (ties in the order they were made); run() takes the earliest, sets now to
// its due time and fires it, until nothing is parked. Posted Qt events are drained between
// steps so that queued calls and signal hand-offs happen in the right order.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(qint64 startMs = 1'767'225'600'000); // 2026-01-01T00:00:00Z

    qint64 nowMs() const override { return m_nowMs; }
    TimerId singleShot(Millis delay, std::function<void()> callback) override;
    void cancel(TimerId id) override;

    // Fires everything that is or becomes due, moving time forward as needed, until nothing is
    // parked. Answers how many timers fired. Stops after `maxSteps` to catch endless loops.
    int run(int maxSteps = 1'000'000);

    // Like run(), but only up to now + `span`; afterwards now is exactly now + `span` (held at
    // the end of the range). Due times are held there too, so the longest delays still order.
    int advance(Millis span);

    // Runs until `done` answers true: virtual timers first, then (when nothing is parked) the
    // real event loop for up to `realLimit`, for work that finishes on another thread. Parked
    // timers always win over real work still in flight, so a time limit raced against real
    // network I/O fires at once: drive such races with the real clock.
    bool runUntil(const std::function<bool()> &done, Millis realLimit = Millis(5000));

    // Real work that the product finishes in far less time than any of its timers (a database
    // write on a worker thread, say) must land before virtual time moves on, or a scenario's
    // timing would depend on thread scheduling. With a test set, every step first lets the real
    // event loop run until it answers true (at most 10 s of real time, then it throws).
    void setSettledTest(std::function<bool()> settled) { m_settled = std::move(settled); }

    int pendingCount() const { return static_cast<int>(m_queue.size()); }
    // Due time of the earliest parked timer, or -1.
    qint64 nextDueMs() const;

private:
    void _dropAllTimers() override;
    using Key = std::pair<qint64, TimerId>; // due time, then sequence
    bool fireNext(qint64 limitMs);
    static void drainPostedEvents();
    void waitUntilSettled();

    qint64 m_nowMs;
    TimerId m_nextId = 1;
    std::map<Key, std::function<void()>> m_queue;
    std::map<TimerId, qint64> m_dueById;
    std::function<bool()> m_settled;
};

} // namespace async
