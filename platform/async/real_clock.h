#pragma once

#include "async/clock.h"

#include <QObject>
#include <QHash>

#include <chrono>
#include <limits>

class QTimer;

namespace async {

// The production clock: system time and Qt's precise timers on the calling (GUI) thread.
// A Qt timer holds at most 2^31 - 1 ms (24.8 days); a longer delay is waited for as a chain of
// timers, the last of which ends at the due time of the steady clock.
class RealClock final : public Clock {
public:
    static constexpr Millis longestTimer{std::numeric_limits<int>::max()};

    // `maxTimerSpan`: the longest single timer; tests set it small to watch the chaining.
    explicit RealClock(Millis maxTimerSpan = longestTimer);
    ~RealClock() override;

    qint64 nowMs() const override;
    TimerId singleShot(Millis delay, std::function<void()> callback) override;
    void cancel(TimerId id) override;

    // Qt timers started so far, each link of a chain counted (for tests of the chaining).
    int timersStarted() const { return m_timersStarted; }

private:
    void _dropAllTimers() override;
    struct Pending {
        QTimer *timer = nullptr;
        qint64 linksLeft = 0; // full-span links still to run before the last one
        std::chrono::steady_clock::time_point due;
        std::function<void()> callback;
    };

    void _startLink(TimerId id);
    void _linkEnded(TimerId id);

    const Millis m_maxTimerSpan;
    QObject m_context;
    QHash<TimerId, Pending> m_timers;
    TimerId m_nextId = 1;
    int m_timersStarted = 0;
};

} // namespace async
