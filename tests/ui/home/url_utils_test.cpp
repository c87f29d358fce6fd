// The link taken from typed, pasted or dropped text.

#include "core/url_utils.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// An unset `link` means that the text must yield none, which is different from yielding an empty
// one.
struct Case {
    const char *name;
    QString text;
    std::optional<QString> link;
};

TEST(ExtractUrl, TakesTheFirstWebLinkAsWrittenWithoutTheSentenceAroundIt) {
    const Case cases[] = {
        {"plain link", QStringLiteral("https://videos.example/watch?v=1"),
         QStringLiteral("https://videos.example/watch?v=1")},
        {"plain web", QStringLiteral("http://videos.example/a"), QStringLiteral("http://videos.example/a")},
        {"upper-case scheme closed by ).",
         QStringLiteral("Look (HTTPS://Videos.Example/Watch?v=AbC). Nice"),
         QStringLiteral("HTTPS://Videos.Example/Watch?v=AbC")},
        {"a run of closing marks", QStringLiteral("see https://v.example/x?!;,.])"), QStringLiteral("https://v.example/x")},
        {"marks inside stay", QStringLiteral("https://v.example/a.b,c?d=e!f"), QStringLiteral("https://v.example/a.b,c?d=e!f")},
        {"spaces around", QStringLiteral("   https://v.example/clip  \n"), QStringLiteral("https://v.example/clip")},
        {"first of two", QStringLiteral("https://one.example/1 https://two.example/2"),
         QStringLiteral("https://one.example/1")},
        {"stops at <", QStringLiteral("<https://v.example/a>"), QStringLiteral("https://v.example/a")},
        {"stops at quote", QStringLiteral("href=\"https://v.example/b\" x"), QStringLiteral("https://v.example/b")},
        {"stops at >", QStringLiteral("https://v.example/c>rest"), QStringLiteral("https://v.example/c")},
        {"a port", QStringLiteral("https://v.example:8443/d"), QStringLiteral("https://v.example:8443/d")},
        {"no scheme", QStringLiteral("videos.example/watch?v=1"), std::nullopt},
        {"three slashes", QStringLiteral("https:///watch?v=1"), std::nullopt},
        {"only the scheme", QStringLiteral("https://"), std::nullopt},
        {"only closing marks", QStringLiteral("https://)."), std::nullopt},
        {"port without host", QStringLiteral("https://:80/x"), std::nullopt},
        {"another scheme", QStringLiteral("ftp://v.example/file"), std::nullopt},
        {"no link at all", QStringLiteral("just some words"), std::nullopt},
        {"empty", QString(), std::nullopt},
    };
    // Compares the optionals themselves, so a missing link and an empty string do not pass for
    // each other, and the case's name tells which one failed.
    for (const Case &c : cases)
        EXPECT_EQ(extractUrl(c.text), c.link) << c.name;
}

} // namespace
