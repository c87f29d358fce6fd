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
    EXPECT_LE(result.toUtf8().size(), kMaxNameBytes);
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

// Windows compares names case-insensitively for ASCII letters only: a letter that merely folds
// to an ASCII one (KELVIN SIGN to "k") neither makes media nor a device name.
class WindowsLetterCaseTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(WindowsLetterCaseTest, FoldsAsciiLettersOnly) {
    EXPECT_EQ(windowsFileName(GetParam().name), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, WindowsLetterCaseTest,
    ::testing::Values(
        NameCase{"kelvin_extension_is_no_media", QString::fromUtf8("clip.m\u212Av"),
                 QString::fromUtf8("clip.m\u212Av.download")},
        NameCase{"kelvin_device_is_no_device", QString::fromUtf8("CLOC\u212A$.mp4"),
                 QString::fromUtf8("CLOC\u212A$.mp4")},
        NameCase{"device_lower_case_media", "con.mp4", "_con.mp4"},
        NameCase{"device_mixed_case_superscript", QString::fromUtf8("Com\u00B9.mp4"),
                 QString::fromUtf8("_Com\u00B9.mp4")},
        NameCase{"device_space_before_dot", "LPT3 .txt", "_LPT3 .txt.download"},
        // A lone surrogate elsewhere in the name leaves the device rule as it is.
        NameCase{"device_with_lone_surrogate", "CON." + QString(QChar(0xD800)) + "clip.mp4",
                 "_CON." + QString(QChar(0xD800)) + "clip.mp4"}),
    [](const auto &info) { return std::string(info.param.label); });

// --- names that fit the file system ----------------------------------------------------------

const QString cjk = QString::fromUtf8("\u6620"); // 1 UTF-16 unit, 3 bytes of UTF-8
const QString grin = QString::fromUtf8("\U0001F600"); // 2 units, 4 bytes

// Every name the app creates, from the name of the transfer's own file to the numbered and
// ".part" forms of a save: how it is made from an input name, and what must survive the cut.
enum class Form { windows, fitted };

struct FitCase {
    const char *label;
    Form form;
    QString name;
    QString marker;
    QString expected;
    QString kept; // the ending that must stay whole
};

void PrintTo(const FitCase &c, std::ostream *out) {
    *out << c.label;
}

class FittingName : public ::testing::TestWithParam<FitCase> {};

TEST_P(FittingName, StaysWithinTheFileSystemsLimitsAndKeepsItsEnding) {
    const FitCase &c = GetParam();
    const QString result = c.form == Form::windows ? windowsFileName(c.name) : fittedFileName(c.name, c.marker);
    EXPECT_EQ(result, c.expected);
    EXPECT_LE(result.toUtf8().size(), kMaxNameBytes);
    EXPECT_LE(result.size(), c.form == Form::windows ? 100 : 255);
    EXPECT_TRUE(result.isValidUtf16());
    EXPECT_TRUE(fitsFileSystem(result));
    EXPECT_TRUE(result.endsWith(c.kept)) << result.toStdString();
    // Only the stem was cut, from its end: what is left of it starts the input.
    EXPECT_TRUE(c.name.startsWith(result.left(result.size() - c.kept.size()))) << result.toStdString();
}

// A quality title in Chinese or Japanese, the way download_record builds it, and its forms.
const QString cjk80 = cjk.repeated(80) + QStringLiteral(" - 1080p.mp4");   // 252 bytes
const QString cjk120 = cjk.repeated(120) + QStringLiteral(" - 1080p.mp4"); // 372 bytes
const QString emoji60 = grin.repeated(60) + QStringLiteral(" - 720p.mp4"); // 251 bytes

INSTANTIATE_TEST_SUITE_P(
    Names, FittingName,
    ::testing::Values(
        // 88 units are left for the stem, but only 243 bytes: 81 characters.
        FitCase{"cjk120_transfer_name", Form::windows, cjk120, {}, cjk.repeated(81) + " - 1080p.mp4", " - 1080p.mp4"},
        FitCase{"cjk80_fits_as_it_is", Form::windows, cjk80, {}, cjk80, " - 1080p.mp4"},
        FitCase{"cjk80_first_save", Form::fitted, cjk80, {}, cjk80, " - 1080p.mp4"},
        FitCase{"cjk80_second_save", Form::fitted, cjk80, " (2)", cjk.repeated(79) + " - 1080p (2).mp4",
                " - 1080p (2).mp4"},
        FitCase{"cjk80_last_number", Form::fitted, cjk80, " (10000)", cjk.repeated(78) + " - 1080p (10000).mp4",
                " - 1080p (10000).mp4"},
        FitCase{"cjk80_part", Form::fitted, cjk80 + ".part", {}, cjk.repeated(79) + " - 1080p.mp4.part",
                " - 1080p.mp4.part"},
        FitCase{"cjk80_second_part", Form::fitted, cjk80 + ".part", " (2)",
                cjk.repeated(78) + " - 1080p.mp4 (2).part", " - 1080p.mp4 (2).part"},
        FitCase{"cjk120_private_name", Form::fitted, cjk120, {}, cjk.repeated(81) + " - 1080p.mp4", " - 1080p.mp4"},
        // Emoji take two units: the 100-unit rule binds before the bytes do.
        FitCase{"emoji60_transfer_name", Form::windows, emoji60, {}, grin.repeated(44) + " - 720p.mp4", " - 720p.mp4"},
        FitCase{"emoji60_second_save_just_fits", Form::fitted, emoji60, " (2)",
                grin.repeated(60) + " - 720p (2).mp4", " - 720p (2).mp4"},
        // One byte over: a whole emoji goes, never half of one.
        FitCase{"emoji60_tenth_save", Form::fitted, emoji60, " (10)", grin.repeated(59) + " - 720p (10).mp4",
                " - 720p (10).mp4"},
        // Bytes of two, three and four: the cut lands between characters.
        FitCase{"mixed_widths", Form::fitted, QString::fromUtf8("\u00e9").repeated(126) + cjk + ".mkv", " (3)",
                QString::fromUtf8("\u00e9").repeated(123) + " (3).mkv", " (3).mkv"},
        FitCase{"no_tail_no_extension", Form::fitted, cjk.repeated(90), " (2)", cjk.repeated(83) + " (2)", " (2)"},
        FitCase{"ascii_untouched", Form::fitted, "clip - 1080p.mp4", " (2)", "clip - 1080p (2).mp4",
                " - 1080p (2).mp4"},
        // An extension that alone is too long is cut; the marker keeps the forms apart.
        FitCase{"extension_too_long", Form::fitted, "a." + repeated("b", 300), " (2)",
                "a." + repeated("b", 249) + " (2)", " (2)"},
        FitCase{"ascii_long_cut_at_255", Form::fitted, repeated("a", 300) + ".mp4", " (2)",
                repeated("a", 247) + " (2).mp4", " (2).mp4"}),
    [](const auto &info) { return std::string(info.param.label); });

struct TooLongCase {
    const char *label;
    QString text;
    bool tooLong;
};

void PrintTo(const TooLongCase &c, std::ostream *out) {
    *out << c.label;
}

class NameTooLongText : public ::testing::TestWithParam<TooLongCase> {};

TEST_P(NameTooLongText, IsRecognisedByItsErrorCode) {
    EXPECT_EQ(isNameTooLong(GetParam().text), GetParam().tooLong);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NameTooLongText,
    ::testing::Values(
        TooLongCase{"linux", "cannot create the file, path = '/d/x' (OS Error: File name too long, errno = 36)", true},
        TooLongCase{"windows_range", "cannot open the file (errno = 206)", true},
        TooLongCase{"disk_full", "cannot write the file (OS Error: No space left on device, errno = 28)", false},
        TooLongCase{"longer_code", "errno = 360", false},
        TooLongCase{"shorter_code", "errno = 3", false},
        TooLongCase{"words_only", "File name too long", false},
        TooLongCase{"empty", "", false}),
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
