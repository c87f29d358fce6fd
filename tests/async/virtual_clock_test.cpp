#include "async/virtual_clock.h"
#include "async/with_timeout.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <atomic>
#include <limits>
#include <thread>

using namespace std::chrono_literals;
using async::Millis;
using async::VirtualClock;

namespace {

QCoro::Task<> sleeper(VirtualClock &clock, QString name, std::vector<Millis> naps, QStringList &log) {
    for (Millis nap : naps) {
        co_await clock.sleep(nap);
        log << QStringLiteral("%1@%2").arg(name).arg((clock.nowMs() - 1'767'225'600'000) / 1000);
    }
}

QCoro::Task<int> answerAfter(VirtualClock &clock, Millis delay, int value) {
    co_await clock.sleep(delay);
    co_return value;
}

QCoro::Task<int> failAfter(VirtualClock &clock, Millis delay) {
    co_await clock.sleep(delay);
    throw std::runtime_error("boom");
}

} // namespace

TEST(VirtualClock, InterleavedSleepersFinishInTrueOrderInstantly) {
    VirtualClock clock;
    QStringList log;
    sleeper(clock, "a", {2s, 2s, 2s}, log);
    sleeper(clock, "b", {4s, 4s}, log);
    sleeper(clock, "c", {8s}, log);
    sleeper(clock, "long", {20min}, log);
    EXPECT_EQ(log, QStringList{});

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(clock.run(), 7);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s); // 20 minutes of product time

    // Equal due times resume in the order the sleeps were made: at 4 s, b's first nap (made at
    // 0 s) before a's second (made at 2 s); at 8 s, c's (made at 0 s) before b's second.
    EXPECT_EQ(log, (QStringList{"a@2", "b@4", "a@4", "a@6", "c@8", "b@8", "long@1200"}));
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST(VirtualClock, AdvanceStopsAtTheTargetAndCancelDropsATimer) {
    VirtualClock clock;
    const qint64 start = clock.nowMs();
    QStringList fired;
    clock.singleShot(100ms, [&] { fired << "100"; });
    const auto dropped = clock.singleShot(200ms, [&] { fired << "200"; });
    clock.singleShot(300ms, [&] { fired << "300"; });
    clock.cancel(dropped);
    clock.cancel(dropped); // twice is harmless

    EXPECT_EQ(clock.advance(250ms), 1);
    EXPECT_EQ(clock.nowMs(), start + 250);
    EXPECT_EQ(clock.nextDueMs(), start + 300);
    EXPECT_EQ(clock.advance(50ms), 1);
    EXPECT_EQ(fired, (QStringList{"100", "300"}));
}

TEST(VirtualClock, TimerMadeByAFiringTimerRunsAtItsOwnTime) {
    VirtualClock clock;
    const qint64 start = clock.nowMs();
    std::vector<qint64> times;
    clock.singleShot(1s, [&] {
        times.push_back(clock.nowMs() - start);
        clock.singleShot(0ms, [&] { times.push_back(clock.nowMs() - start); });
    });
    clock.run();
    EXPECT_EQ(times, (std::vector<qint64>{1000, 1000}));
}

TEST(WithTimeout, AnswersTheValueOrNoneOrTheTasksError) {
    struct Case {
        Millis work;
        Millis limit;
        bool throws;
        std::optional<int> expected;
    };
    for (const Case &c : {Case{1s, 8s, false, 42}, Case{9s, 8s, false, std::nullopt}, Case{1s, 8s, true, std::nullopt}}) {
        VirtualClock clock;
        const qint64 start = clock.nowMs();
        std::optional<int> result;
        bool failed = false;
        qint64 endedAt = -1;
        auto run = [](VirtualClock &clock, Case c, std::optional<int> &result, bool &failed,
                      qint64 &endedAt) -> QCoro::Task<> {
            try {
                auto task = c.throws ? failAfter(clock, c.work) : answerAfter(clock, c.work, 42);
                result = co_await async::withTimeout(clock, c.limit, std::move(task));
            } catch (const std::runtime_error &) {
                failed = true;
            }
            endedAt = clock.nowMs();
        };
        run(clock, c, result, failed, endedAt);
        clock.run();
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(failed, c.throws);
        EXPECT_EQ(endedAt - start, std::min(c.work, c.limit).count());
        EXPECT_EQ(clock.pendingCount(), 0); // the limit's timer is gone once the work won
    }
}

TEST(VirtualClock, TimeWaitsForTheRealWorkTheTestNamed) {
    // Work on another thread that takes real time, as a database write does; a timer is due long
    // before the product would ever see the work take that long.
    async::VirtualClock clock;
    std::atomic<bool> landed = false;
    bool settledSeen = false;
    QStringList order;
    clock.setSettledTest([&] { return landed.load(); });
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        landed = true;
    });
    clock.singleShot(async::Millis(1), [&] {
        settledSeen = landed.load();
        order << QStringLiteral("timer");
    });
    clock.advance(async::Millis(10));
    worker.join();
    EXPECT_TRUE(settledSeen) << "the timer fired while the work was still in flight";
    EXPECT_EQ(order, QStringList{QStringLiteral("timer")});
}

TEST(VirtualClock, DelaysBeyondAnyTimerOrderRightAndNeverOverflow) {
    // Delays a platform timer cannot hold, up to the end of the range; times past the end are
    // held there, and ties keep the order the timers were made in.
    const qint64 max = std::numeric_limits<qint64>::max();
    const struct {
        const char *name;
        qint64 delay;
    } rows[] = {
        {"2^40", qint64(1) << 40},         {"max", max},
        {"2^31", qint64(1) << 31},         {"max-1", max - 1},
        {"2^31-1", (qint64(1) << 31) - 1}, {"max/2", max / 2},
        {"2^32+1", (qint64(1) << 32) + 1}, {"negative", -5},
    };
    VirtualClock clock;
    const qint64 start = clock.nowMs();
    QStringList order;
    std::vector<qint64> firedAt;
    for (const auto &row : rows) {
        clock.singleShot(Millis(row.delay), [&, name = row.name] {
            order << QString::fromLatin1(name);
            firedAt.push_back(clock.nowMs());
        });
    }
    QStringList sleepers;
    sleeper(clock, "sleep-2^33", {Millis(qint64(1) << 33)}, sleepers);

    EXPECT_EQ(clock.run(), 9);
    EXPECT_EQ(order, (QStringList{"negative", "2^31-1", "2^31", "2^32+1", "2^40", "max/2", "max", "max-1"}));
    EXPECT_EQ(firedAt, (std::vector<qint64>{start, start + (qint64(1) << 31) - 1, start + (qint64(1) << 31),
                                            start + (qint64(1) << 32) + 1, start + (qint64(1) << 40),
                                            start + max / 2, max, max}));
    EXPECT_EQ(sleepers, QStringList{QStringLiteral("sleep-2^33@%1").arg((qint64(1) << 33) / 1000)});

    // Time at the end of the range stays there.
    EXPECT_EQ(clock.advance(Millis(max)), 0);
    EXPECT_EQ(clock.nowMs(), max);
    bool late = false;
    clock.singleShot(1h, [&] { late = true; });
    EXPECT_EQ(clock.nextDueMs(), max);
    clock.run();
    EXPECT_TRUE(late);
}
