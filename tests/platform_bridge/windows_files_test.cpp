#include "core/windows_files.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char *label;
    QString name;
    QString expected;
};

// Test names in ctest stay readable.
void PrintTo(const NameCase &c, std::ostream *out) {
    *out << c.label;
}

class WindowsFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(WindowsFileNameTest, MakesASafeName) {
    const NameCase &c = GetParam();
    const QString result = windowsFileName(c.name);
    EXPECT_EQ(result, c.expected);
    EXPECT_LE(result.size(), 100);
}

QString repeated(const char *text, int times) {
    return QString::fromUtf8(text).repeated(times);
}

INSTANTIATE_TEST_SUITE_P(
    Names, WindowsFileNameTest,
    ::testing::Values(
        NameCase{"media_kept", "Clip.mp4", "Clip.mp4"},
        NameCase{"program_gets_suffix", "setup.exe", "setup.exe.download"},
        NameCase{"no_extension_gets_suffix", "notes", "notes.download"},
        NameCase{"suffix_not_doubled", "part.download", "part.download"},
        NameCase{"device_with_extension", "COM1.txt", "_COM1.txt.download"},
        NameCase{"device_lower_case", "con", "_con.download"},
        NameCase{"device_superscript_digit", QString::fromUtf8("LPT\u00B9"), QString::fromUtf8("_LPT\u00B9.download")},
        NameCase{"device_spaces_before_dot", "Nul  .mp4", "_Nul  .mp4"},
        NameCase{"device_dollar", "CLOCK$", "_CLOCK$.download"},
        NameCase{"device_prefix_only", "console.mp4", "console.mp4"},
        NameCase{"two_digit_port_is_no_device", "COM10.mp4", "COM10.mp4"},
        NameCase{"exactly_100_kept", repeated("a", 96) + ".mp4", repeated("a", 96) + ".mp4"},
        // 150 units: the cut lands right after two spaces, which go; the quality ending stays.
        NameCase{"quality_tail_kept", repeated("x", 86) + "  " + repeated("y", 50) + " - 1080p.mp4",
                 repeated("x", 86) + " - 1080p.mp4"},
        NameCase{"long_tail_not_kept", repeated("a", 80) + " - " + repeated("b", 40) + ".mp4",
                 repeated("a", 80) + " - " + repeated("b", 13) + ".mp4"},
        NameCase{"suffix_counted_in_cut", repeated("a", 120) + ".exe",
                 repeated("a", 91) + ".download"},
        // The emoji occupies units 95 and 96; the head keeps 96 units, so its high half dangles.
        NameCase{"surrogate_pair_not_split",
                 repeated("a", 95) + QString::fromUtf8("\U0001F600") + repeated("b", 20) + ".mp4",
                 repeated("a", 95) + ".mp4"}),
    [](const auto &info) { return std::string(info.param.label); });

struct MediaCase {
    const char *label;
    QString path;
    bool media;
};

// Test names in ctest stay readable.
void PrintTo(const MediaCase &c, std::ostream *out) {
    *out << c.label;
}

class IsMediaFileTest : public ::testing::TestWithParam<MediaCase> {};

TEST_P(IsMediaFileTest, ChecksTheExtension) {
    EXPECT_EQ(isMediaFile(GetParam().path), GetParam().media);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, IsMediaFileTest,
    ::testing::Values(MediaCase{"upper_case", "VIDEO.MP4", true},
                      MediaCase{"audio_mixed_case_windows_path", "C:\\Music\\song.Opus", true},
                      MediaCase{"image", "/home/u/photo.jpeg", true},
                      MediaCase{"partial_download", "clip.mp4.download", false},
                      MediaCase{"no_extension", "README", false},
                      MediaCase{"dot_in_folder_only", "C:\\clips.mp4\\readme", false},
                      MediaCase{"program", "tool.exe", false},
                      MediaCase{"last_extension_counts", "archive.mp4.gz", false}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
