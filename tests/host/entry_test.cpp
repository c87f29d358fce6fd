// What the host hands the app library: the command-line arguments after the program name as
// UTF-8 texts, the title bar's colours from the system's app mode, and the one version.

#include "core/app_main.h"
#include "program_arguments.h"
#include "title_bar_theme.h"

#include <gtest/gtest.h>

namespace {

// Taken as they were given: Qt's own options are arguments like any other, and bytes that are no
// UTF-8 text make an empty argument. (Windows reads its own command line: tested under Wine.)
#ifndef Q_OS_WIN
TEST(EntryArguments, AreTheArgumentsAfterTheProgramNameInUtf8) {
    const struct {
        std::vector<QByteArray> argv;
        std::vector<QByteArray> expected;
    } rows[] = {
        {{}, {}},
        {{"tarvik"}, {}},
        {{"/opt/tarvik/bin/tarvik", "https://video.example/watch?v=1", "",
          "Fj\xC3\xB6rd \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC"},
         {"https://video.example/watch?v=1", "",
          "Fj\xC3\xB6rd \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC"}},
        {{"tarvik", "-platform", "xcb", "-qwindowtitle", "Other", "-reverse", "--style=fusion"},
         {"-platform", "xcb", "-qwindowtitle", "Other", "-reverse", "--style=fusion"}},
        // A stray byte, a surrogate half written as UTF-8, an overlong form: no text.
        {{"tarvik", "a\xFF" "b", "ok", "\xED\xA0\xBC", "\xC0\xAF", "end\xF0\x9F"}, {"", "ok", "", "", ""}},
    };
    for (const auto &row : rows) {
        std::vector<char *> argv;
        for (const QByteArray &argument : row.argv)
            argv.push_back(const_cast<char *>(argument.constData()));
        argv.push_back(nullptr);
        EXPECT_EQ(programArguments(int(row.argv.size()), argv.data()), row.expected)
            << (row.argv.empty() ? std::string() : row.argv.back().toStdString());
    }
}
#endif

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
// build number that only the Windows resources add (the Windows units' tests read those back).
TEST(AppVersion, IsTheBuildsVersion) {
    EXPECT_EQ(appVersionText(), QStringLiteral(TARVIK_PROJECT_VERSION));
}

} // namespace
