// SIGTERM and SIGINT reach the event loop as a signal (the program then quits in order); the first
// one hands their handling back to the system.

#include "termination_signals.h"

#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

TEST(TerminationSignals, ComeOnTheEventLoopOnceAndThenEndTheProcessAsUsual) {
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        struct sigaction before {};
        ASSERT_EQ(::sigaction(number, nullptr, &before), 0);
        {
            TerminationSignals handling;
            ASSERT_TRUE(handling.installed());
            TerminationSignals another;
            EXPECT_FALSE(another.installed()) << "one object handles them";

            std::vector<int> received;
            QObject::connect(&handling, &TerminationSignals::received, [&](int signal) { received.push_back(signal); });
            ASSERT_EQ(::raise(number), 0);
            EXPECT_TRUE(received.empty()) << "not inside the handler";
            EXPECT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 10'000));
            EXPECT_EQ(received, std::vector<int>{number});

            struct sigaction now {};
            ASSERT_EQ(::sigaction(number, nullptr, &now), 0);
            EXPECT_EQ(now.sa_handler, before.sa_handler) << "the system's handling is back";
        }
        struct sigaction after {};
        ASSERT_EQ(::sigaction(number, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before.sa_handler);
    }
}

// Without a signal, the end of the object hands the handling back too.
TEST(TerminationSignals, HandBackWhatWasThereWhenTheyEnd) {
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
    {
        TerminationSignals handling;
        ASSERT_TRUE(handling.installed());
        struct sigaction during {};
        ASSERT_EQ(::sigaction(SIGTERM, nullptr, &during), 0);
        EXPECT_NE(during.sa_handler, before.sa_handler);
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    TerminationSignals next;
    EXPECT_TRUE(next.installed()) << "the next object may handle them";
}

} // namespace
