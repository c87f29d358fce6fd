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

    // Like run(), but only up to now + `span`; afterwards now is exactly now + `span`.
    int advance(Millis span);

    // Runs until `done` answers true: virtual timers first, then (when nothing is parked) the
    // real event loop for up to `realLimit`, for work that finishes on another thread. Parked
    // timers always win over real work still in flight, so a time limit raced against real
    // network I/O fires at once: drive such races with the real clock.
    bool runUntil(const std::function<bool()> &done, Millis realLimit = Millis(5000));

    int pendingCount() const { return static_cast<int>(m_queue.size()); }
    // Due time of the earliest parked timer, or -1.
    qint64 nextDueMs() const;

private:
    using Key = std::pair<qint64, TimerId>; // due time, then sequence
    bool fireNext(qint64 limitMs);
    static void drainPostedEvents();

    qint64 m_nowMs;
    TimerId m_nextId = 1;
    std::map<Key, std::function<void()>> m_queue;
    std::map<TimerId, qint64> m_dueById;
};

} // namespace async
