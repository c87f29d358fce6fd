/*
 * Checks which strings isSafePathPart accepts as one folder or file name: separators, the empty
 * string, the two dot names and a leading colon are refused, while longer dot names and an inner
 * colon pass.
 */
#include "downloads/files/path_part.h"

#include <gtest/gtest.h>

namespace {

struct PartCase {
    const char16_t *part;
    bool safe;
};

class PathPartTest : public testing::TestWithParam<PartCase> {};

TEST_P(PathPartTest, RefusesWhatCouldNameAnotherPlace) {
    EXPECT_EQ(isSafePathPart(QString::fromUtf16(GetParam().part)), GetParam().safe);
}

INSTANTIATE_TEST_SUITE_P(Ids, PathPartTest,
                         testing::Values(PartCase{u"", false}, PartCase{u".", false}, PartCase{u"..", false},
                                         PartCase{u"a/b", false}, PartCase{u"a\\b", false},
                                         PartCase{u"/", false}, PartCase{u"job1", true},
                                         PartCase{u"job1-r2", true}, PartCase{u"...", true},
                                         PartCase{u".hidden", true}, PartCase{u":1", false},
                                         PartCase{u"job:1", true}));

// Stands apart from the table because fromUtf16 reads its plain pointers up to the first zero, so
// a NUL there would cut the string short.
TEST(PathPartTest, RefusesAnEmbeddedNul) {
    QString part = QStringLiteral("ab");
    part.insert(1, QChar(u'\0'));
    EXPECT_FALSE(isSafePathPart(part));
}

} // namespace
