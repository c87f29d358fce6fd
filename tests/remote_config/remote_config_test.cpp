/*
 * Table-driven checks of how remote configuration is read and compared with a running version. The
 * compareVersions cases fix the ordering rules, and the update cases then run updateAvailable and
 * updateRequired on configs built by hand. The document cases feed parsed JSON to
 * RemoteConfig::fromJson and compare the whole resulting object. Each table row becomes its own
 * test, so the rows share no state and can run in any order.
 */
#include "remote_config/remote_config.h"

#include "remote_config/remote_config_printer.h"

#include <gtest/gtest.h>

namespace {

// expected is the exact result for a against b: 1 when a is newer, -1 when it is older, 0 when
// they count as equal. The test negates it, so a comparison that returned 2 or -5 for the same
// order would fail.
struct VersionCase {
    const char *a;
    const char *b;
    int expected;
};

class CompareVersions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(CompareVersions, OrdersBothWays) {
    const VersionCase &c = GetParam();
    EXPECT_EQ(compareVersions(c.a, c.b), c.expected);
    // Swapping the arguments must flip the sign. This catches parsing that treats the two sides
    // differently, and it lets one row cover both directions.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.expected);
}

// The first differing part decides: for 1.10.0 against 1.9.9 the second parts 10 and 9 give 1, and
// the third parts no longer matter. In the last row, text order would put the nines above the one
// with zeros, and clamping both to the largest integer would make them equal; only comparing the
// full numbers gives -1.
INSTANTIATE_TEST_SUITE_P(Table, CompareVersions, ::testing::Values(
    VersionCase{"1.2.3", "1.2.3", 0},
    VersionCase{"1.2", "1.2.0", 0},               // a missing position counts as 0
    VersionCase{"1.10.0", "1.9.9", 1},            // numbers, not text
    VersionCase{"2.0", "1.99.99", 1},
    VersionCase{"1.2.3", "1.2.4", -1},
    VersionCase{"1.2.3-beta", "1.2.3", 0},        // a suffix is a fourth part
    VersionCase{"1.2.3+7", "1.2.3", 0},
    VersionCase{"1.2.3.9", "1.2.3", 0},           // only three parts count
    VersionCase{"1-2-3", "1.2.3", 0},             // every separator splits
    VersionCase{"1.2-rc.1", "1.2.0", 0},          // "rc" reads as 0, "1" is a fourth part
    VersionCase{"v2.0.0", "0.0.0", 0},            // a part with a letter reads as 0
    VersionCase{"v2.0.0", "1.0.0", -1},
    VersionCase{"1.0x1.0", "1.0.0", 0},           // decimal only: no hexadecimal
    VersionCase{"01.002.3", "1.2.3", 0},          // leading zeros
    VersionCase{"1..3", "1.0.3", 0},              // an empty part reads as 0
    VersionCase{"", "0.0.0", 0},
    VersionCase{"", "0.0.1", -1},
    VersionCase{"1.2.99999999999999999999", "1.2.3", 1}, // too long for an integer type, still a number
    VersionCase{"1.2.99999999999999999999", "1.2.100000000000000000000", -1}));

struct GateCase {
    const char *name;
    // An empty optional stands for a version the configuration does not give, which must never
    // trigger its gate.
    std::optional<QString> latest;
    std::optional<QString> min;
    const char *app;
    bool available;
    bool required;
};

class UpdateGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(UpdateGate, ComparesWithTheRunningVersion) {
    const GateCase &c = GetParam();
    // Only the two version fields are filled; both answers have to come from them and the version
    // passed in.
    RemoteConfig config;
    config.latestVersion = c.latest;
    config.minVersion = c.min;
    EXPECT_EQ(config.updateAvailable(c.app), c.available);
    EXPECT_EQ(config.updateRequired(c.app), c.required);
}

// Being available means strictly older than the latest version, and being required means strictly
// older than the minimum. With minimum 2.0, version 2.0.0 compares equal and is not required, yet
// it is still available because 2.1.0 is newer. The last row shows that the two answers are
// independent: required can be true while available is false.
INSTANTIATE_TEST_SUITE_P(Table, UpdateGate, ::testing::Values(
    GateCase{"nothing known", std::nullopt, std::nullopt, "0.0.1", false, false},
    GateCase{"older than the minimum", "2.1.0", "2.0", "1.9.9", true, true},
    GateCase{"at the minimum", "2.1.0", "2.0", "2.0.0", true, false},
    GateCase{"latest is the running version", "2.1.0", "2.0", "2.1.0", false, false},
    GateCase{"newer than latest", "2.1.0", "2.0", "2.2", false, false},
    GateCase{"minimum only", std::nullopt, "3.0.0", "2.9", false, true}),
    [](const auto &info) {
        std::string name = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in parameter names, so the
        // spaces of the readable row names have to go. Names must also stay unique within the
        // table after this.
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

struct DocumentCase {
    const char *name;
    const char *json;
    // Compared as a whole, so a field that is wrongly filled fails the row just as a missing one
    // does.
    RemoteConfig expected;
};

// Builds an expected result without a notice, for rows that are only about the platform entry.
RemoteConfig versions(std::optional<QString> latest, std::optional<QString> min, std::optional<QString> url) {
    return RemoteConfig{std::move(latest), std::move(min), std::move(url), std::nullopt};
}

// Builds an expected result that has a notice and no version fields; id is already the final one,
// after any fallback to the text.
RemoteConfig withNotice(QString id, QString text, std::optional<QString> url) {
    RemoteConfig config;
    config.notice = RemoteNotice{std::move(id), std::move(text), std::move(url)};
    return config;
}

class FromJson : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(FromJson, ReadsOnlyUsableMembers) {
    const DocumentCase &c = GetParam();
    // The JSON text is parsed before fromJson sees it, so the rows cover well-formed documents of
    // the wrong shape, not syntax errors. The platform is always windows here, which is why an
    // android entry must yield nothing.
    EXPECT_EQ(RemoteConfig::fromJson(Json::parse(c.json), QStringLiteral("windows")), c.expected);
}

// Unusable members are dropped one at a time and do not spoil their neighbours: an empty apk_url
// still leaves min_version 1.1.0 in place. The notice text is the exception, since without a
// usable text the whole notice is gone. An id of 7 is not a text, so the id becomes "Hello.", the
// notice's own text.
INSTANTIATE_TEST_SUITE_P(Table, FromJson, ::testing::Values(
    DocumentCase{"full", R"({"schema":1,
        "notice":{"id":"n7","text":"Maintenance tonight.","url":"https://tarvik.example/news"},
        "platforms":{"windows":{"latest_version":"1.4.0","min_version":"1.1.0","apk_url":"https://tarvik.example/get"}}})",
        RemoteConfig{"1.4.0", "1.1.0", "https://tarvik.example/get",
                     RemoteNotice{"n7", "Maintenance tonight.", "https://tarvik.example/news"}}},
    DocumentCase{"notice with text only takes the text as id", R"({"notice":{"text":"Hello."}})",
        withNotice("Hello.", "Hello.", std::nullopt)},
    DocumentCase{"empty id and url count as missing", R"({"notice":{"id":"","text":"Hello.","url":""}})",
        withNotice("Hello.", "Hello.", std::nullopt)},
    DocumentCase{"id and url of another type count as missing", R"({"notice":{"id":7,"text":"Hello.","url":true}})",
        withNotice("Hello.", "Hello.", std::nullopt)},
    DocumentCase{"notice without text", R"({"notice":{"id":"n1","url":"https://tarvik.example/"}})", RemoteConfig{}},
    DocumentCase{"notice with empty text", R"({"notice":{"id":"n1","text":""}})", RemoteConfig{}},
    DocumentCase{"notice text not a text", R"({"notice":{"id":"n1","text":5}})", RemoteConfig{}},
    DocumentCase{"notice not an object", R"({"notice":"Hello."})", RemoteConfig{}},
    DocumentCase{"versions at the top level are not used",
        R"({"latest_version":"9.0.0","min_version":"9.0.0","apk_url":"https://tarvik.example/get"})", RemoteConfig{}},
    DocumentCase{"another platform's entry is not used",
        R"({"platforms":{"android":{"latest_version":"9.0.0","min_version":"9.0.0"}}})", RemoteConfig{}},
    DocumentCase{"platforms not an object", R"({"platforms":[{"latest_version":"9.0.0"}]})", RemoteConfig{}},
    DocumentCase{"entry not an object", R"({"platforms":{"windows":"9.0.0"}})", RemoteConfig{}},
    DocumentCase{"empty texts and numbers give no versions",
        R"({"platforms":{"windows":{"latest_version":"","min_version":2,"apk_url":null}}})", RemoteConfig{}},
    DocumentCase{"each member on its own",
        R"({"platforms":{"windows":{"min_version":"1.1.0","apk_url":""}}})",
        versions(std::nullopt, "1.1.0", std::nullopt)},
    DocumentCase{"not an object", R"([{"platforms":{"windows":{"latest_version":"1.0"}}}])", RemoteConfig{}}),
    [](const auto &info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        // One row name has an apostrophe, which is not allowed in a test name either: "another
        // platform's entry" becomes another_platforms_entry.
        std::erase(name, '\'');
        return name;
    });

TEST(FromJson, ReadsTheEntryOfTheGivenPlatform) {
    // Both entries sit in one document with different versions, so picking the first entry or a
    // fixed one would fail one of the two checks.
    const Json json = Json::parse(R"({"platforms":{"windows":{"latest_version":"1.0.0"},
                                                  "linux":{"latest_version":"2.0.0"}}})");
    EXPECT_EQ(RemoteConfig::fromJson(json, QStringLiteral("windows")).latestVersion, "1.0.0");
    EXPECT_EQ(RemoteConfig::fromJson(json, QStringLiteral("linux")).latestVersion, "2.0.0");
}

} // namespace
