#pragma once

#include <QDeadlineTimer>
#include <QTest>

// Runs the test's event loop (process output, bus answers) until `done` answers true or `limitMs`
// has passed; `done` is asked again every `stepMs`. Answers whether it came true in time.
template <typename Done> bool waitUntil(Done &&done, int limitMs, int stepMs = 50) {
    const QDeadlineTimer deadline(limitMs);
    for (;;) {
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(static_cast<int>(std::min<qint64>(stepMs, std::max<qint64>(1, deadline.remainingTime()))));
    }
}
