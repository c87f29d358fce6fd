/*
 * Checks how numbers handed out per key tell a current operation from a retired one: advancing a
 * key outdates its previous number, leaves other keys alone, and forgetting the key outdates what
 * was handed out before.
 */
#include "async/generations.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

TEST(GenerationsTest, ANewerOperationRetiresTheOlderOnesOfItsKeyOnly) {
    async::Generations<QString> runs;
    const QString a = QStringLiteral("job-a");
    const QString b = QStringLiteral("job-b");
    EXPECT_FALSE(runs.started(a));
    EXPECT_TRUE(runs.isCurrent(a, 0)) << "before any operation, a look taken now stays current";

    const auto first = runs.advance(a);
    const auto other = runs.advance(b);
    EXPECT_TRUE(runs.started(a));
    EXPECT_TRUE(runs.isCurrent(a, first));
    const auto second = runs.advance(a);
    EXPECT_FALSE(runs.isCurrent(a, first)) << "retired by the newer one";
    EXPECT_TRUE(runs.isCurrent(a, second));
    EXPECT_TRUE(runs.isCurrent(b, other)) << "another key's operation is untouched";

    runs.forget(a);
    EXPECT_FALSE(runs.started(a));
    EXPECT_FALSE(runs.isCurrent(a, second)) << "forgetting retires them all";
    // The count starts over after forget() instead of going on from the second operation's number.
    EXPECT_EQ(runs.advance(a), 1u);
}

} // namespace
