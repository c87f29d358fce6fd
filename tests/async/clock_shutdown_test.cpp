// Quitting: a clock that is shut down wakes every sleeper at once and fires no timer again.
#include "async/real_clock.h"
#include "async/virtual_clock.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTimer>
#include <QTest>

using namespace std::chrono_literals;

namespace {

QCoro::Task<> nap(async::Clock &clock, QString name, async::Millis delay, QStringList &log) {
    auto sleeping = clock.sleep(delay);
    co_await sleeping;
    log << name + (clock.isShutDown() ? QStringLiteral(" woken") : QStringLiteral(" slept"));
}

// Lets the real event loop run until a plain Qt timer of `span` has fired: every clock timer
// due before it has had its turn by then.
void runEventsFor(std::chrono::milliseconds span) {
    bool passed = false;
    QTimer::singleShot(span, [&] { passed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return passed; }, 5000));
}

template<typename C>
class ClockShutdown : public ::testing::Test {
protected:
    C clock;
};

using Clocks = ::testing::Types<async::RealClock, async::VirtualClock>;
TYPED_TEST_SUITE(ClockShutdown, Clocks);

TYPED_TEST(ClockShutdown, WakesEverySleeperInDueOrderAndDropsEveryTimer) {
    async::Clock &clock = this->clock;
    QStringList log;
    bool timerFired = false;
    auto first = nap(clock, "half hour", 30min, log);
    auto second = nap(clock, "two hours", 2h, log);
    auto third = nap(clock, "one minute", 1min, log);
    auto fourth = nap(clock, "forty days", std::chrono::hours(24 * 40), log);
    clock.singleShot(1ms, [&] { timerFired = true; });
    const qint64 before = clock.nowMs();
    EXPECT_FALSE(clock.isShutDown());

    clock.shutdown();
    EXPECT_TRUE(clock.isShutDown());
    // Every sleeper ran on before shutdown() returned, the earliest due first.
    EXPECT_EQ(log, (QStringList{"one minute woken", "half hour woken", "two hours woken", "forty days woken"}));
    EXPECT_TRUE(first.isReady() && second.isReady() && third.isReady() && fourth.isReady());
    EXPECT_LT(clock.nowMs() - before, 1000);

    // Later sleeps end at once; later timers are never started.
    auto later = nap(clock, "later", 1h, log);
    EXPECT_TRUE(later.isReady());
    EXPECT_EQ(log.last(), "later woken");
    const auto id = clock.singleShot(0ms, [&] { timerFired = true; });
    EXPECT_NE(id, 0u);
    clock.cancel(id); // harmless
    clock.shutdown(); // twice is harmless

    if constexpr (std::is_same_v<TypeParam, async::VirtualClock>) {
        EXPECT_EQ(this->clock.pendingCount(), 0);
        EXPECT_EQ(this->clock.run(), 0);
    } else {
        runEventsFor(30ms);
    }
    EXPECT_FALSE(timerFired);
}

} // namespace
