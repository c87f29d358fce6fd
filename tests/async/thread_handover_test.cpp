// Handing work between threads: calls posted to a hand-over run on its own thread in the order
// posted; a job thread runs its jobs one after the other and every one before it ends.
#include "async/handover.h"
#include "async/job_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(HandoverTest, CallsFromOtherThreadsRunHereInTheOrderPosted) {
    async::Handover handover;
    std::vector<int> seen;
    bool allHere = true;
    constexpr int perThread = 500;
    // Two posting threads: each one's calls keep their order, whatever the interleaving.
    std::vector<std::thread> posters;
    for (int t = 0; t < 2; ++t) {
        posters.emplace_back([&, t] {
            for (int n = 0; n < perThread; ++n) {
                handover.post([&, value = t * perThread + n] {
                    allHere = allHere && QThread::currentThread() == handover.thread();
                    seen.push_back(value);
                });
            }
        });
    }
    for (auto &poster : posters)
        poster.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2u * perThread; }, 5000));
    EXPECT_TRUE(allHere);
    for (int t = 0; t < 2; ++t) {
        int last = -1;
        for (const int value : seen) {
            if (value / perThread != t)
                continue;
            EXPECT_GT(value, last);
            last = value;
        }
    }
}

TEST(HandoverTest, CallsNotRunWhenTheReceiverGoesAreDroppedUnrun) {
    const auto held = std::make_shared<int>(0);
    int ran = 0;
    {
        async::Handover handover;
        handover.post([held, &ran] { ++ran; });
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(held.use_count(), 1); // what the call held went with it

    // A call that ends the receiver: those after it in the same batch are not run either.
    auto receiver = std::make_unique<async::Handover>();
    receiver->post([&] { ++ran; receiver.reset(); });
    receiver->post([held, &ran] { ++ran; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !receiver; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(held.use_count(), 1);
}

TEST(JobThreadTest, RunsJobsInOrderOffTheCallersThreadAndAllBeforeItEnds) {
    std::vector<int> done;
    std::thread::id ranOn;
    {
        async::JobThread jobs;
        for (int n = 0; n < 100; ++n)
            jobs.post([&, n] { done.push_back(n); ranOn = std::this_thread::get_id(); });
        jobs.finish();
        EXPECT_EQ(done.size(), 100u);
        EXPECT_NE(ranOn, std::this_thread::get_id());
        // Once finished, a job runs at once on the caller's thread.
        jobs.post([&] { done.push_back(100); ranOn = std::this_thread::get_id(); });
        EXPECT_EQ(ranOn, std::this_thread::get_id());
    }
    for (int n = 0; n <= 100; ++n)
        EXPECT_EQ(done[n], n);
}

} // namespace
