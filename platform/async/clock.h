#pragma once

#include <QtGlobal>
#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <functional>

namespace async {

using Millis = std::chrono::milliseconds;

// The app's one source of wall-clock time, sleeps and one-shot timers. Everything that waits
// goes through it so that tests can run hours of product time in milliseconds (VirtualClock).
// Only used on the GUI thread.
class Clock {
public:
    using TimerId = quint64;

    virtual ~Clock() = default;

    // Wall-clock milliseconds since the Unix epoch.
    virtual qint64 nowMs() const = 0;

    // Calls `callback` once after `delay`. Answers an id for cancel(); ids are never 0.
    virtual TimerId singleShot(Millis delay, std::function<void()> callback) = 0;

    // Drops a timer that has not fired yet; unknown or fired ids are ignored.
    virtual void cancel(TimerId id) = 0;

    // Resumes the awaiting coroutine after `delay`.
    QCoro::Task<> sleep(Millis delay);
};

} // namespace async
