/*
 * Checks how Windows paths and version texts are read and how the free space of a disk is asked
 * for, without the tests calling Windows themselves. Paths and versions are tables of input and
 * expected text, one test per row, named by its label. The disk query takes the system call and
 * the failure log as arguments, so lambdas decide what the system answers and capture what is
 * logged.
 */
#include "core/platform_bridge.h"
#include "core/windows_free_space.h"
#include "core/windows_shell.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// Serves both path suites. The char16_t strings have UTF-16 units on every platform, while the
// width of wchar_t differs.
struct PathCase {
    const char *label;
    std::u16string path;
    std::u16string expected;
};

// Test names in ctest stay readable.
void PrintTo(const PathCase &c, std::ostream *out) {
    *out << c.label;
}

// A long path loses its four-character prefix; in the UNC form the eight characters up to the
// server name give way to two backslashes. A volume path has no shorter spelling, so it stays
// whole, as does a prefix followed by too little to be a drive path.
class NormalizeShellPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(NormalizeShellPathTest, GivesTheOrdinaryForm) {
    EXPECT_EQ(normalizeWindowsShellPath(GetParam().path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NormalizeShellPathTest,
    ::testing::Values(PathCase{"long_drive_path", u"\\\\?\\C:\\Users\\a\\clip.mp4", u"C:\\Users\\a\\clip.mp4"},
                      PathCase{"long_unc_path", u"\\\\?\\UNC\\server\\share\\clip.mp4", u"\\\\server\\share\\clip.mp4"},
                      PathCase{"forward_slashes", u"C:/Users/a/clip.mp4", u"C:\\Users\\a\\clip.mp4"},
                      PathCase{"forward_slash_long_path", u"//?/D:/clip.mp4", u"D:\\clip.mp4"},
                      PathCase{"volume_path_kept", u"\\\\?\\Volume{1}\\clip.mp4", u"\\\\?\\Volume{1}\\clip.mp4"},
                      PathCase{"too_short_kept", u"\\\\?\\C", u"\\\\?\\C"}),
    [](const auto &info) { return std::string(info.param.label); });

// The folder of a file in a drive root keeps its backslash, since "C:" alone means the current
// folder of that drive. A separator at the end is not taken as the boundary: the parent of
// "C:\Users\a\" is "C:\Users".
class WindowsParentFolderTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(WindowsParentFolderTest, FindsTheFolder) {
    EXPECT_EQ(windowsParentFolder(GetParam().path), GetParam().expected);
}

// A drive root answers itself and a bare name answers nothing: the shell then shows nothing.
INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsParentFolderTest,
    ::testing::Values(PathCase{"nested", u"C:\\Users\\a\\clip.mp4", u"C:\\Users\\a"},
                      PathCase{"in_drive_root", u"C:\\clip.mp4", u"C:\\"},
                      PathCase{"drive_root", u"C:\\", u"C:\\"},
                      PathCase{"trailing_separator", u"C:\\Users\\a\\", u"C:\\Users"},
                      PathCase{"server_share", u"\\\\server\\share\\clip.mp4", u"\\\\server\\share"},
                      PathCase{"bare_name", u"clip.mp4", u""}),
    [](const auto &info) { return std::string(info.param.label); });

struct VersionCase {
    const char *label;
    QString text;
    QString expected;
};

// Test names in ctest stay readable.
void PrintTo(const VersionCase &c, std::ostream *out) {
    *out << c.label;
}

// The build counts only in parentheses after major.minor and with a capital B. Spaces are optional
// before the parenthesis and may repeat before the number: "6.1(Build  7601)" gives 6.1.7601. Text
// without a match gives an empty string.
class WindowsVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(WindowsVersionTest, ReadsMajorMinorBuild) {
    EXPECT_EQ(windowsVersion(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WindowsVersionTest,
    ::testing::Values(VersionCase{"console_banner", "Microsoft Windows [Version 10.0 (Build 19045)]", "10.0.19045"},
                      VersionCase{"product_and_version", "\"Windows 10 Pro\" 10.0 (Build 22631)", "10.0.22631"},
                      VersionCase{"no_space_before_parenthesis", "6.1(Build  7601)", "6.1.7601"},
                      VersionCase{"first_match_wins", "6.3 (Build 9600) 10.0 (Build 19045)", "6.3.9600"},
                      VersionCase{"no_build", "Windows 10 Pro 10.0.19045", ""},
                      VersionCase{"lower_case_build", "10.0 (build 19045)", ""},
                      VersionCase{"empty", "", ""}),
    [](const auto &info) { return std::string(info.param.label); });

struct LoggedFailure {
    std::string what;
    std::wstring error;
};

TEST(DiskFreeBytesTest, AsksForTheCallersFreeBytesOnly) {
    std::wstring askedPath;
    // Starts as true so that the check at the end also fails if the call is never made.
    bool totalsAsked = true;
    const DiskFreeCall call = [&](const wchar_t *path, std::uint64_t *freeToCaller, std::uint64_t *total,
                                  std::uint64_t *totalFree) {
        askedPath = path;
        // Both totals must be passed as null.
        totalsAsked = total || totalFree;
        // The result variable has to be zeroed before the call.
        EXPECT_EQ(*freeToCaller, 0u);
        *freeToCaller = 5'000'000'000'000ull;
        // Nonzero means success, as with GetDiskFreeSpaceExW. The amount does not fit in 32 bits,
        // so a narrowing on the way would show.
        return 1;
    };
    const WindowsFailureLog noLog = [](auto &&...) { ADD_FAILURE() << "nothing should be logged"; };
    const auto bytes = diskFreeBytes(L"C:\\Users\\a\\Downloads", call, noLog);
    EXPECT_EQ(bytes, 5'000'000'000'000ull);
    EXPECT_EQ(askedPath, L"C:\\Users\\a\\Downloads");
    EXPECT_FALSE(totalsAsked);
}

TEST(DiskFreeBytesTest, FailureAnswersNone) {
    std::vector<LoggedFailure> logged;
    const WindowsFailureLog log = [&](const std::string &what, const std::wstring &error) {
        logged.push_back({what, error});
    };
    // Writes a number and still reports failure: the return value decides, so the 7 must not come
    // back as an answer.
    const DiskFreeCall refuses = [](const wchar_t *, std::uint64_t *freeToCaller, std::uint64_t *, std::uint64_t *) {
        *freeToCaller = 7;
        return 0;
    };
    EXPECT_EQ(diskFreeBytes(L"X:\\", refuses, log), std::nullopt);
    // A refusal is an ordinary answer and is not logged; only the exception below is.
    EXPECT_TRUE(logged.empty());

    // The return type is spelled out because a body that only throws would be deduced as void.
    const DiskFreeCall throws = [](const wchar_t *, std::uint64_t *, std::uint64_t *, std::uint64_t *) -> int {
        throw std::runtime_error("no memory");
    };
    EXPECT_EQ(diskFreeBytes(L"X:\\", throws, log), std::nullopt);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].what, "GetDiskFreeSpaceExW");
    // The exception's narrow text reaches the log widened.
    EXPECT_EQ(logged[0].error, L"no memory");
}

} // namespace
