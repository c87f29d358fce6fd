#include "async/real_clock.h"

#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <QDateTime>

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
