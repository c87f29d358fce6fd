// The free space of a drive, the shell's path forms on real files, and how the shell calls fail.
//
// Wine cannot show whether a file opens in its default program or whether Explorer selects it:
// it has neither here (its browser hand-over is switched off for the tests). What is tested of
// those calls is their failing paths: a system function that is missing, and a call that fails.

#include "core/windows_free_space.h"
#include "core/windows_shell.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct LoggedFailure {
    std::string what;
    std::wstring error;
};

struct FailureLog {
    std::vector<LoggedFailure> entries;
    WindowsFailureLog hook() {
        return [this](const std::string &what, const std::wstring &error) { entries.push_back({what, error}); };
    }
};

TEST(FreeSpaceTest, AnswersTheFreeBytesOfARealFoldersDrive) {
    const TestFolder folder;
    FailureLog log;
    const WindowsDiskSpace space(log.hook());
    const std::optional<std::uint64_t> free = space.freeBytes(folder.path());
    ASSERT_TRUE(free);
    ULARGE_INTEGER total{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(folder.path().c_str(), nullptr, &total, nullptr));
    EXPECT_GT(*free, 0u);
    EXPECT_LE(*free, total.QuadPart);
    // Any folder on the drive answers for it, the drive's root too.
    EXPECT_TRUE(space.freeBytes(folder.path().substr(0, 3)));
    EXPECT_TRUE(log.entries.empty());
}

TEST(FreeSpaceTest, AFolderThatIsNotThereHasNoFreeSpace) {
    const TestFolder folder;
    FailureLog log;
    const WindowsDiskSpace space(log.hook());
    EXPECT_EQ(space.freeBytes(folder.file(L"not-there\\deeper")), std::nullopt);
    EXPECT_EQ(space.freeBytes(L"Q:\\no drive\\"), std::nullopt);
}

TEST(ShellPathTest, TheLongPathFormsNameTheSameFile) {
    const TestFolder folder;
    const std::wstring file = folder.file(L"Clip - 1080p.mp4");
    ASSERT_EQ(TestFolder::create(L"\\\\?\\" + file), 0u) << "made through the long-path form";

    std::wstring slashed = L"\\\\?\\" + file;
    for (std::size_t at = 4; at < slashed.size(); ++at) {
        if (slashed[at] == L'\\')
            slashed[at] = L'/';
    }
    for (const std::wstring &form : {L"\\\\?\\" + file, slashed, file}) {
        const std::wstring plain = wide(normalizeWindowsShellPath(utf16(form)));
        EXPECT_EQ(plain, file);
        EXPECT_NE(GetFileAttributesW(plain.c_str()), INVALID_FILE_ATTRIBUTES);
        const std::wstring parent = wide(windowsParentFolder(utf16(plain)));
        EXPECT_EQ(parent, folder.path());
        EXPECT_TRUE(GetFileAttributesW(parent.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    }
}

TEST(ShellCallTest, AFailingCallAnswersFalseAndSaysWhy) {
    const TestFolder folder;
    FailureLog log;
    const WindowsShell shell(log.hook());
    EXPECT_FALSE(shell.openFile(folder.file(L"gone.mp4")));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].what, "ShellExecuteW");
    EXPECT_EQ(log.entries[0].error, L"error 2") << "SE_ERR_FNF: the file is not there";

    // The shell has no item for a file that is not there: nothing to select, nothing opened.
    EXPECT_FALSE(shell.showInFolder(folder.file(L"gone.mp4")));
    EXPECT_FALSE(shell.showInFolder(L"C:\\")) << "a drive's root has no folder to show it in";
}

TEST(ShellCallTest, AMissingSystemFunctionIsNamedWithTheSystemsReason) {
    WindowsProc procs[2] = {};
    std::wstring error;
    EXPECT_FALSE(loadWindowsFunctions(L"tarvik_missing.dll", {"Anything"}, procs, error));
    EXPECT_EQ(error.rfind(L"tarvik_missing.dll: error 126", 0), 0u) << std::string(error.begin(), error.end());

    error.clear();
    EXPECT_FALSE(loadWindowsFunctions(L"shell32.dll", {"ShellExecuteW", "ShellExecuteNowhere"}, procs, error));
    EXPECT_EQ(error.rfind(L"ShellExecuteNowhere: error 127", 0), 0u) << std::string(error.begin(), error.end());

    EXPECT_TRUE(loadWindowsFunctions(L"kernel32.dll", {"GetDiskFreeSpaceExW", "GetLastError"}, procs, error));
    EXPECT_EQ(reinterpret_cast<void *>(procs[1]), reinterpret_cast<void *>(&GetLastError));
}

} // namespace
