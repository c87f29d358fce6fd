// The user's Downloads and application data folders as the shell gives them to the app.

#include "core/windows_known_folders.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::wstring environment(const wchar_t *name) {
    wchar_t value[MAX_PATH * 2] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    return std::wstring(value, length);
}

struct FolderLog {
    std::vector<std::string> failures;
    WindowsFailureLog hook() {
        return [this](const std::string &what, const std::wstring &) { failures.push_back(what); };
    }
};

TEST(KnownFolderTest, FindsTheUsersFolders) {
    FolderLog log;
    EXPECT_EQ(knownFolderPath(KnownFolder::roamingAppData, log.hook()), environment(L"APPDATA"));
    EXPECT_EQ(knownFolderPath(KnownFolder::downloads, log.hook()), environment(L"USERPROFILE") + L"\\Downloads");
    EXPECT_TRUE(log.failures.empty());
}

// The user moved Downloads elsewhere (the folder's Location tab writes this value); the app
// saves where the user's browsers do, even before that folder exists.
class MovedDownloadsTest : public ::testing::Test {
protected:
    static constexpr const wchar_t *key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    static constexpr const wchar_t *downloadsId = L"{374DE290-123F-4565-9164-39C4925E467B}";

    void TearDown() override { RegDeleteKeyValueW(HKEY_CURRENT_USER, key, downloadsId); }
};

TEST_F(MovedDownloadsTest, FollowsTheUsersChoice) {
    const TestFolder folder;
    const std::wstring moved = folder.file(L"Elsewhere \u6620");
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, downloadsId, REG_EXPAND_SZ, moved.c_str(),
                              static_cast<DWORD>((moved.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    FolderLog log;
    EXPECT_EQ(knownFolderPath(KnownFolder::downloads, log.hook()), moved);
    EXPECT_EQ(GetFileAttributesW(moved.c_str()), INVALID_FILE_ATTRIBUTES) << "looked up, not made";
}

} // namespace
