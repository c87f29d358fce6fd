/*
 * Parks several coroutines on one Waiters list and checks that a release runs them on in parking
 * order, before it returns. A coroutine that parks again while being released joins the next
 * round, so one resumeAll() wakes it only once.
 */
#include "async/waiters.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Waits for the list once, notes its name, and (when asked) waits once more.
QCoro::Task<> waitAndNote(async::Waiters &waiters, std::vector<QString> &woken, QString name, bool again = false) {
    co_await waiters.park();
    woken.push_back(name);
    if (again) {
        co_await waiters.park();
        woken.push_back(name + QStringLiteral(" again"));
    }
}

TEST(WaitersTest, ResumesEveryoneParkedSoFarInTheirOrder) {
    async::Waiters waiters;
    std::vector<QString> woken;
    EXPECT_TRUE(waiters.empty());
    auto first = waitAndNote(waiters, woken, QStringLiteral("first"));
    auto second = waitAndNote(waiters, woken, QStringLiteral("second"), true);
    auto third = waitAndNote(waiters, woken, QStringLiteral("third"));
    EXPECT_FALSE(waiters.empty());
    EXPECT_TRUE(woken.empty()) << "nobody runs on before the release";

    waiters.resumeAll();
    EXPECT_EQ(woken, (std::vector<QString>{"first", "second", "third"}));
    EXPECT_FALSE(waiters.empty()) << "the one that parked again waits for the next release";

    waiters.resumeAll();
    EXPECT_EQ(woken.back(), QStringLiteral("second again"));
    EXPECT_TRUE(waiters.empty());
    waiters.resumeAll(); // nobody left: nothing happens
    // Four names in all: three from the first release, one from the second, and none from the
    // third on the empty list.
    EXPECT_EQ(woken.size(), 4u);
}

} // namespace
