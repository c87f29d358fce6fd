/*
 * Checks the rules for trying again: the wait between polls after failures, the wait for a free
 * slot, and the budget that limits how often a broken transfer is retried. The two waits depend on
 * their arguments alone. The budget carries its state from one take() to the next, so its rows are
 * sequences whose order matters, and the counters left at the end are compared too. The last test
 * joins both parts by using the budget's window count as the failure count of the poll wait.
 */
#include "downloads/engine/retry_policy.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct BackoffCase {
    int failures;
    milliseconds wait;
};

void PrintTo(const BackoffCase &c, std::ostream *out) {
    *out << "after " << c.failures << " failures";
}

class PollBackoffTest : public ::testing::TestWithParam<BackoffCase> {};

TEST_P(PollBackoffTest, DoublesFromTwoSecondsUpToThirty) {
    EXPECT_EQ(pollBackoff(GetParam().failures), GetParam().wait);
}

// One failure waits 2 s and each further one doubles it: 4, 8, 16. The fifth would give 32 and is
// cut to 30. The INT_MIN and INT_MAX rows require that extreme counts end at the same limits
// instead of overflowing.
INSTANTIATE_TEST_SUITE_P(
    Failures, PollBackoffTest,
    ::testing::Values(BackoffCase{INT_MIN, seconds(2)}, BackoffCase{-1, seconds(2)},
                      BackoffCase{0, seconds(2)}, BackoffCase{1, seconds(2)},
                      BackoffCase{2, seconds(4)}, BackoffCase{3, seconds(8)},
                      BackoffCase{4, seconds(16)}, BackoffCase{5, seconds(30)},
                      BackoffCase{6, seconds(30)}, BackoffCase{100, seconds(30)},
                      BackoffCase{INT_MAX, seconds(30)}));

struct SlotCase {
    int attempt;
    int floor;
    // Inside this struct the name hides the chrono type; it is a plain number, as
    // slotRetrySeconds() returns one.
    int seconds;
};

void PrintTo(const SlotCase &c, std::ostream *out) {
    *out << "attempt " << c.attempt << ", floor " << c.floor;
}

class SlotRetryTest : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotRetryTest, WaitsFifteenThirtySixtyButNotLessThanTheFloor) {
    EXPECT_EQ(slotRetrySeconds(GetParam().attempt, GetParam().floor), GetParam().seconds);
}

// Attempts below 1 wait like the first and those above 3 like the third. The result is the larger
// of step and floor: attempt 2 with floor 20 stays at 30, attempt 3 with floor 61 gives 61.
INSTANTIATE_TEST_SUITE_P(
    Attempts, SlotRetryTest,
    ::testing::Values(SlotCase{0, 0, 15}, SlotCase{-4, 0, 15}, SlotCase{1, 0, 15},
                      SlotCase{2, 0, 30}, SlotCase{3, 0, 60}, SlotCase{4, 0, 60},
                      SlotCase{INT_MAX, 0, 60},
                      // The service's retry-after raises the wait, never lowers it.
                      SlotCase{1, 20, 20}, SlotCase{2, 20, 30}, SlotCase{3, 59, 60},
                      SlotCase{3, 61, 61}, SlotCase{1, 600, 600}, SlotCase{2, -5, 30}));

// One call of take(): the bytes done at the time and the expected answer.
struct Take {
    qint64 bytesDone;
    bool granted;
};

struct BudgetCase {
    const char *name;
    std::vector<Take> takes;
    // Takes granted in all; refused ones are not counted.
    int total;
    int windowCount;
    // Bytes done when the current window opened. A take at least 1 MiB beyond it opens a new one.
    qint64 windowMark;
};

void PrintTo(const BudgetCase &c, std::ostream *out) {
    *out << c.name;
}

class TransferRetryBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(TransferRetryBudgetTest, GrantsThreePerMebibyteAndTenInAll) {
    TransferRetryBudget budget;
    for (std::size_t i = 0; i < GetParam().takes.size(); ++i) {
        const Take &take = GetParam().takes[i];
        EXPECT_EQ(budget.take(take.bytesDone), take.granted) << "take #" << i + 1;
    }
    EXPECT_EQ(budget.total, GetParam().total);
    EXPECT_EQ(budget.windowCount, GetParam().windowCount);
    EXPECT_EQ(budget.windowMark, GetParam().windowMark);
}

constexpr qint64 MiB = 1'048'576;

// In TenInAllEvenWithProgress the grants are 3 + 3 + 3 + 1 = 10. The take at 9 MiB still moves the
// window, so the mark is 9 MiB, but the total refuses it, so the window count is 0. In
// NextWindowCountsFromItsMark the last take is one byte short of MiB + 100 plus another MiB, and
// the window already holds three.
INSTANTIATE_TEST_SUITE_P(
    Sequences, TransferRetryBudgetTest,
    ::testing::Values(
        BudgetCase{"ThreeWithoutProgress", {{0, true}, {0, true}, {0, true}, {0, false}}, 3, 3, 0},
        BudgetCase{"JustUnderAMebibyteKeepsTheWindow",
                   {{0, true}, {10, true}, {MiB - 1, true}, {MiB - 1, false}}, 3, 3, 0},
        BudgetCase{"AMebibyteOpensANewWindow",
                   {{0, true}, {0, true}, {0, true}, {MiB, true}, {MiB, true}}, 5, 2, MiB},
        // The window starts where the last one opened, not at zero.
        BudgetCase{"NextWindowCountsFromItsMark",
                   {{100, true}, {100, true}, {100, true}, {MiB + 100, true},
                    {MiB + 100, true}, {MiB + 100, true}, {2 * MiB + 99, false}},
                   6, 3, MiB + 100},
        BudgetCase{"TenInAllEvenWithProgress",
                   {{0, true}, {0, true}, {0, true},
                    {MiB, true}, {MiB, true}, {MiB, true},
                    {2 * MiB, true}, {2 * MiB, true}, {2 * MiB, true},
                    {3 * MiB, true}, {3 * MiB, false}, {9 * MiB, false}},
                   10, 0, 9 * MiB},
        // Progress lost (a rejected file starts over) does not open a window.
        BudgetCase{"LostProgressKeepsTheWindow",
                   {{5 * MiB, true}, {5 * MiB, true}, {5 * MiB, true}, {0, false}}, 3, 3,
                   5 * MiB}),
    [](const ::testing::TestParamInfo<BudgetCase> &info) { return std::string(info.param.name); });

// The loop ends because take(0) never gains progress and the fourth call is refused. The count is
// read after each grant, so it runs 1, 2, 3 and gives 2, 4 and 8 s.
TEST(TransferRetryBudgetTest, ReconnectWaitsGrowWithTheWindow) {
    TransferRetryBudget budget;
    std::vector<milliseconds> waits;
    while (budget.take(0))
        waits.push_back(pollBackoff(budget.windowCount));
    EXPECT_EQ(waits, (std::vector<milliseconds>{seconds(2), seconds(4), seconds(8)}));
}

} // namespace
