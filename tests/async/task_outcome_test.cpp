/*
 * Runs coroutine tasks into shared outcome objects and checks what is left there once they end: a
 * value, an exception or the bare fact of ending. A Waiters gate holds each task at its first
 * await, so the tests can look at the outcome before and after resumeAll() lets the tasks finish.
 * CountedOutcome records how often taskEnded() was called and whether done() already held by then.
 */
#include "async/error_text.h"
#include "async/task_outcome.h"
#include "async/waiters.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

QCoro::Task<int> answerWhenReleased(async::Waiters &gate, bool fail) {
    co_await gate.park();
    if (fail)
        throw std::runtime_error("the disk is full: \xc3\xa9t\xc3\xa9"); // UTF-8, as the app's own texts
    co_return 42;
}

QCoro::Task<> doNothingWhenReleased(async::Waiters &gate) {
    co_await gate.park();
}

// Counts its ends, and checks the outcome is in place when told.
struct CountedOutcome : async::TaskOutcome<int> {
    int ends = 0;
    bool doneWhenTold = false;
    void taskEnded() {
        ++ends;
        doneWhenTold = done();
    }
};

TEST(TaskOutcomeTest, KeepsTheValueOrTheExceptionThenSaysSo) {
    async::Waiters gate;
    auto value = std::make_shared<CountedOutcome>();
    auto failure = std::make_shared<CountedOutcome>();
    auto nothing = std::make_shared<async::TaskOutcome<void>>();
    async::runInto<int>(answerWhenReleased(gate, false), value);
    async::runInto<int>(answerWhenReleased(gate, true), failure);
    async::runInto<void>(doNothingWhenReleased(gate), nothing);
    EXPECT_FALSE(value->done());
    EXPECT_EQ(value->ends, 0);

    // resumeAll() runs the three tasks to their end before it returns, so the results can be read
    // without an event loop.
    gate.resumeAll();
    EXPECT_EQ(value->value, 42);
    EXPECT_EQ(value->ends, 1);
    EXPECT_TRUE(value->doneWhenTold);
    EXPECT_EQ(nothing->value, true) << "a task without a value says it ended";
    ASSERT_TRUE(failure->error);
    EXPECT_EQ(failure->ends, 1);
    try {
        std::rethrow_exception(failure->error);
    } catch (const std::exception &error) {
        EXPECT_EQ(async::errorText(error), QString::fromUtf8("the disk is full: \xc3\xa9t\xc3\xa9"));
    }
}

TEST(TaskOutcomeTest, ATaskThatOutlivesItsCallerEndsIntoItsOwnState) {
    async::Waiters gate;
    std::weak_ptr<CountedOutcome> watched;
    {
        auto outcome = std::make_shared<CountedOutcome>();
        watched = outcome;
        // After this block the running task is the outcome's only owner, since a weak pointer does
        // not keep it alive.
        async::runInto<int>(answerWhenReleased(gate, false), outcome);
    }
    ASSERT_FALSE(watched.expired()) << "the running task holds the state";
    gate.resumeAll();
    EXPECT_TRUE(watched.expired()) << "and lets go of it when it ends";
}

} // namespace
