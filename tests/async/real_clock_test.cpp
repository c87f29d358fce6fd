#include "async/real_clock.h"

#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QTest>

#include <limits>
#include <vector>

using namespace std::chrono_literals;

TEST(RealClock, SleepResumesOnTheEventLoopAndCancelledTimersNeverFire) {
    async::RealClock clock;
    bool cancelledFired = false;
    const auto id = clock.singleShot(1ms, [&] { cancelledFired = true; });
    clock.cancel(id);

    const qint64 before = clock.nowMs();
    EXPECT_NEAR(before, QDateTime::currentMSecsSinceEpoch(), 1000);
    testing_support::runTask(clock.sleep(20ms));
    EXPECT_GE(clock.nowMs() - before, 19);
    EXPECT_FALSE(cancelledFired);
}

namespace {

// Runs the event loop until `fired` is set (a watchdog of 10 s, not a wait the test relies on).
bool waitFor(const bool &fired) {
    return QTest::qWaitFor([&] { return fired; }, 10'000);
}

} // namespace

TEST(RealClock, ALongDelayIsWaitedForAsAChainOfTimersEndingAtItsDueTime) {
    // With a span of 20 ms for one timer, a delay of n spans runs as n timers; a part of a span
    // left over takes one more.
    constexpr async::Millis span{20};
    const struct {
        async::Millis delay;
        int timers;
    } rows[] = {{0ms, 1}, {span, 1}, {3 * span, 3}, {3 * span + 1ms, 4}, {5 * span - 7ms, 5}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.delay.count());
        async::RealClock clock(span);
        QElapsedTimer elapsed;
        elapsed.start();
        bool fired = false;
        qint64 firedAfter = -1;
        clock.singleShot(row.delay, [&] {
            fired = true;
            firedAfter = elapsed.elapsed();
        });
        ASSERT_TRUE(waitFor(fired));
        EXPECT_GE(firedAfter, row.delay.count()); // never early, however the links ran
        EXPECT_EQ(clock.timersStarted(), row.timers);
    }
}

TEST(RealClock, ACancelledChainNeverFires) {
    async::RealClock clock(5ms);
    bool cancelledFired = false;
    bool laterFired = false;
    const auto id = clock.singleShot(40ms, [&] { cancelledFired = true; });
    clock.singleShot(12ms, [&, id] { clock.cancel(id); }); // in the middle of the chain
    clock.singleShot(60ms, [&] { laterFired = true; });
    ASSERT_TRUE(waitFor(laterFired));
    EXPECT_FALSE(cancelledFired);
}

TEST(RealClock, DelaysLongerThanAQtTimerHoldsDoNotFireEarly) {
    // Cut to 32 bits, 2^32 + 1 ms would be 1 ms and 2^31 ms would be negative: none may fire
    // before a timer of 50 ms that was started after them.
    async::RealClock clock;
    const qint64 delays[] = {qint64(1) << 31, (qint64(1) << 32) + 1, (qint64(1) << 31) - 1, qint64(1) << 40,
                             std::numeric_limits<qint64>::max()};
    QList<qint64> fired;
    std::vector<async::Clock::TimerId> ids;
    for (const qint64 delay : delays)
        ids.push_back(clock.singleShot(async::Millis(delay), [&fired, delay] { fired << delay; }));
    bool reference = false;
    clock.singleShot(50ms, [&] { reference = true; });
    ASSERT_TRUE(waitFor(reference));
    EXPECT_EQ(fired, QList<qint64>{});
    for (const auto id : ids)
        clock.cancel(id);
}
