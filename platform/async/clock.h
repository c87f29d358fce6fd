#pragma once

#include <QtGlobal>
#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <functional>
#include <map>
#include <utility>

namespace async {

using Millis = std::chrono::milliseconds;

// `base` + `delay`, held at the ends of the range instead of overflowing; a negative delay
// counts as none.
qint64 saturatingAdd(qint64 base, Millis delay);

// The app's one source of wall-clock time, sleeps and one-shot timers. Everything that waits
// goes through it so that tests can run hours of product time in milliseconds (VirtualClock).
// Only used on the GUI thread. Any delay is honoured, however long: none is cut to fit a
// platform timer.
class Clock {
public:
    using TimerId = quint64;

    virtual ~Clock() = default;

    // Wall-clock milliseconds since the Unix epoch.
    virtual qint64 nowMs() const = 0;

    // Calls `callback` once after `delay`. Answers an id for cancel(); ids are never 0.
    // After shutdown() the callback never runs.
    virtual TimerId singleShot(Millis delay, std::function<void()> callback) = 0;

    // Drops a timer that has not fired yet; unknown or fired ids are ignored.
    virtual void cancel(TimerId id) = 0;

    // Resumes the awaiting coroutine after `delay`; at once after shutdown().
    QCoro::Task<> sleep(Millis delay);

    // For quitting: every pending sleep resumes now, in due order, before this returns, and
    // later sleeps end at once; pending and later timers never fire. Code that wakes from a
    // sleep checks isShutDown() and returns.
    void shutdown();
    bool isShutDown() const { return m_shutDown; }

private:
    friend struct SleepAwaiter;
    using SleepKey = std::pair<qint64, quint64>; // due time, then sequence
    struct Sleeper {
        std::coroutine_handle<> waiter;
        TimerId timer = 0;
    };

    void _park(Millis delay, std::coroutine_handle<> waiter);
    // Drops every timer that has not fired yet (shutdown()). Private: each clock overrides it,
    // but nothing calls it except shutdown().
    virtual void _dropAllTimers() = 0;

    bool m_shutDown = false;
    quint64 m_sleepSequence = 0;
    std::map<SleepKey, Sleeper> m_sleepers;
};

} // namespace async
