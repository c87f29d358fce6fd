// The names the app saves under, on the file system Windows gives a program: each name the rules
// make can be created and is listed back unchanged, a device name never reaches a device, and
// the extension test reads an extension as Windows does.
//
// Under Wine the drive is a Linux folder: a name may hold 255 bytes of UTF-8 there, where NTFS
// counts 255 UTF-16 units. The rules keep within both, so every name below must fit here too;
// what the raw names do (which error, which device) is Wine's answer, not necessarily Windows'.

#include "core/windows_names.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <shlwapi.h>

#include <array>

using windows_names::fittedFileName;
using windows_names::isMediaFile;
using windows_names::windowsFileName;

namespace {

std::u16string repeated(std::u16string_view text, int times) {
    std::u16string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// Creates `name` in a fresh folder and answers what the folder then lists ("" when nothing).
std::wstring createdAs(const std::u16string &name) {
    const TestFolder folder;
    const DWORD error = TestFolder::create(folder.file(wide(name)));
    EXPECT_EQ(error, 0u) << "creating a name of " << name.size() << " units";
    return folder.onlyName();
}

struct DeviceCase {
    const char *label;
    std::u16string name;
    bool rawIsDevice; // whether Wine, like Windows, takes the raw name for a device
};

class DeviceNameTest : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceNameTest, NeverReachesADevice) {
    const DeviceCase &c = GetParam();
    const std::u16string safe = windowsFileName(c.name);
    ASSERT_EQ(safe.front(), u'_');
    EXPECT_EQ(createdAs(safe), wide(safe));

    if (c.rawIsDevice) {
        // The raw name opens the device, if anything: no file appears in the folder.
        const TestFolder folder;
        const HANDLE opened = CreateFileW(folder.file(wide(c.name)).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (opened != INVALID_HANDLE_VALUE) {
            EXPECT_NE(GetFileType(opened), static_cast<DWORD>(FILE_TYPE_DISK));
            CloseHandle(opened);
        }
        EXPECT_EQ(folder.onlyName(), L"");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, DeviceNameTest,
    ::testing::Values(DeviceCase{"null_with_extension", u"NUL.mp4", true},
                      DeviceCase{"console_lower_case", u"con.mkv", true},
                      DeviceCase{"port_with_spaces", u"COM1  .mp4", true},
                      DeviceCase{"printer_alone", u"LPT3", true},
                      DeviceCase{"aux_program", u"aux.exe", true},
                      DeviceCase{"superscript_port", u"COM\u00B9.mp4", false},
                      DeviceCase{"console_input", u"CONIN$.mp3", false}),
    [](const auto &info) { return std::string(info.param.label); });

struct LongCase {
    const char *label;
    std::u16string name;
    std::u16string marker;        // fittedFileName's marker; none for windowsFileName
    std::u16string_view ending;   // what must end the name whole
};

class LongNameTest : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongNameTest, FitsAndIsListedBackUnchanged) {
    const LongCase &c = GetParam();
    const std::u16string name = c.marker.empty() ? windowsFileName(c.name) : fittedFileName(c.name, c.marker);
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(windows_names::fitsFileSystem(name));
    EXPECT_TRUE(name.ends_with(c.ending)) << "the ending stays whole";
    EXPECT_EQ(createdAs(name), wide(name));
}

INSTANTIATE_TEST_SUITE_P(
    Names, LongNameTest,
    ::testing::Values(
        LongCase{"latin_quality_tail", repeated(u"x", 140) + u" - 1080p.mp4", {}, u" - 1080p.mp4"},
        // 3 bytes of UTF-8 per unit: 100 units would be 300 bytes, more than the drive here holds.
        LongCase{"cjk_stem", repeated(u"\u6620", 120) + u" - 720p.mp4", {}, u" - 720p.mp4"},
        LongCase{"emoji_stem", repeated(u"\U0001F600", 70) + u".webm", {}, u".webm"},
        LongCase{"program_kept_harmless", repeated(u"a", 120) + u".exe", {}, u".download"},
        LongCase{"numbered_cjk", repeated(u"\u6620", 100) + u" - 1080p.mp4", u" (12)", u" - 1080p (12).mp4"},
        LongCase{"part_of_emoji", repeated(u"\U0001F600", 70) + u".mp4", u".part", u".part.mp4"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(NameLimitTest, TheDriveRefusesANameBeyondTheLimit) {
    // The rules exist because of this: one byte more than the drive here holds is refused
    // (NTFS would refuse the 256th unit). Wine answers another error than Windows' 206.
    const TestFolder folder;
    EXPECT_NE(TestFolder::create(folder.file(std::wstring(256, L'a'))), 0u);
    EXPECT_EQ(TestFolder::create(folder.file(std::wstring(255, L'a'))), 0u);
}

// Windows' extension, compared as Windows compares names (ordinal, ignoring letter case).
bool windowsSeesMedia(const std::u16string &path) {
    static constexpr std::array media = {L"mp4", L"m4v", L"mov", L"mkv", L"webm", L"avi", L"flv", L"ts", L"3gp",
                                         L"mpg", L"mpeg", L"ogv", L"m4a", L"mp3", L"aac", L"ogg", L"oga", L"opus",
                                         L"wav", L"flac", L"weba", L"jpg", L"jpeg", L"png", L"gif", L"webp", L"avif"};
    const std::wstring text = wide(path);
    const wchar_t *extension = PathFindExtensionW(text.c_str());
    if (*extension != L'.')
        return false;
    ++extension;
    for (const wchar_t *known : media) {
        if (CompareStringOrdinal(extension, -1, known, -1, TRUE) == CSTR_EQUAL)
            return true;
    }
    return false;
}

TEST(MediaFileTest, ReadsTheExtensionAsWindowsDoes) {
    const std::u16string agreed[] = {
        u"clip.mp4", u"CLIP.MP4", u"C:\\Users\\a\\Downloads\\Clip - 1080p.WebM", u"song.Mp3", u"setup.exe",
        u"clip.mp4.download", u"clip.mp4.exe", u"notes", u"folder.mp4\\notes", u"C:\\a.b\\c", u"clip.",
        u"clip.mp4 ", u"clip.mp4\\",
        // Windows folds ASCII letters only: a Kelvin sign is no "k".
        u"x.m\u212Av",
    };
    for (const std::u16string &path : agreed)
        EXPECT_EQ(isMediaFile(path), windowsSeesMedia(path)) << std::string(path.begin(), path.end());

    // Where the two differ the app is the stricter: a name that is all extension is no media file
    // to it, so it is saved with ".download" after it and never handed to the shell.
    EXPECT_FALSE(isMediaFile(u".mp4"));
    EXPECT_TRUE(windowsSeesMedia(u".mp4"));
}

} // namespace
