// What the host hands the app library: the command-line arguments after the program name as
// UTF-8 texts, the title bar's colours from the system's app mode, and the one version.

#include "core/app_main.h"
#include "title_bar_theme.h"

#include <gtest/gtest.h>

namespace {

TEST(EntryArguments, AreTheArgumentsAfterTheProgramNameInUtf8) {
    const QChar highHalf(char16_t(0xD83C));
    const QChar lowHalf(char16_t(0xDFAC));
    const struct {
        QStringList commandLine;
        std::vector<QByteArray> expected;
    } rows[] = {
        {{}, {}},
        {{QStringLiteral("tarvik")}, {}},
        {{QStringLiteral("/opt/tarvik/bin/tarvik"), QStringLiteral("https://video.example/watch?v=1"), QString(),
          QStringLiteral("Fjörd – 日本 🎬")},
         {"https://video.example/watch?v=1", "", "Fj\xC3\xB6rd \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC"}},
        // A lone half of a surrogate pair is no text: that argument becomes empty, the others stay.
        {{QStringLiteral("tarvik"), QStringLiteral("a") + lowHalf + QStringLiteral("b"), QStringLiteral("ok"),
          QStringLiteral("end") + highHalf},
         {"", "ok", ""}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(entryArguments(row.commandLine), row.expected) << row.commandLine.join(' ').toStdString();
}

// The title bar is set when the mode is known and differs from the one set last: each change
// redraws the frame, so a settings message that changes nothing leaves it alone.
TEST(TitleBar, FollowsTheSystemsAppMode) {
    const struct {
        std::optional<std::uint32_t> appsUseLightTheme;
        std::optional<bool> current;
        std::optional<bool> dark;
        std::optional<bool> change;
    } rows[] = {
        {0u, std::nullopt, true, true},
        {1u, std::nullopt, false, false},
        {2u, std::nullopt, false, false},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, // unreadable: as the system draws it
        {0u, true, true, std::nullopt},
        {1u, true, false, false},
        {0u, false, true, true},
        {std::nullopt, true, std::nullopt, std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.appsUseLightTheme.value_or(99) << " over " << row.current.value_or(false)
                                        << (row.current ? "" : " (none)"));
        EXPECT_EQ(darkTitleBarFor(row.appsUseLightTheme), row.dark);
        EXPECT_EQ(titleBarChange(row.appsUseLightTheme, row.current), row.change);
    }
}

// The version text the app shows, sends and compares is the build's one version, without the
// build number that only the Windows resources add (windows_units_compile checks those).
TEST(AppVersion, IsTheBuildsVersion) {
    EXPECT_EQ(appVersionText(), QStringLiteral(TARVIK_PROJECT_VERSION));
}

} // namespace
