// The window host's Windows parts: one instance per user, the command line, the system's app
// mode read from the registry and the title-bar attribute chosen for it.
//
// Wine draws no title bar here (the null graphics driver) and its DwmSetWindowAttribute accepts
// any attribute, so whether the frame turns dark is not something these tests can see: the
// choice of attribute is tested through the call's seam, with Windows' answers played back.

#include "test_folder.h"
#include "title_bar_theme.h"
#include "windows_single_instance.h"
#include "windows_title_bar.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::wstring besideThisProgram(const wchar_t *name) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

// Starts the probe with `arguments` and answers its exit code (or -1 when it did not end).
int runProbe(const std::wstring &arguments) {
    std::wstring commandLine = L"\"" + besideThisProgram(L"instance_probe.exe") + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    // The probe may send this thread's windows messages (restoring one does): they are handled
    // meanwhile, as the app's message loop would.
    const ULONGLONG deadline = GetTickCount64() + 60'000;
    DWORD code = static_cast<DWORD>(-1);
    for (ULONGLONG now = GetTickCount64(); now < deadline; now = GetTickCount64()) {
        const DWORD woken = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, DWORD(deadline - now), QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) {
            GetExitCodeProcess(process.hProcess, &code);
            break;
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

// A top-level window of this process, as the host's main window is.
class TestWindow {
public:
    TestWindow() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"TarvikTestWindow";
        RegisterClassW(&windowClass);
        m_handle = CreateWindowExW(0, L"TarvikTestWindow", L"Tarvik", WS_OVERLAPPEDWINDOW, 10, 10, 400, 300, nullptr,
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~TestWindow() { DestroyWindow(m_handle); }
    HWND handle() const { return m_handle; }

private:
    HWND m_handle;
};

TEST(SingleInstanceTest, ALaterStartSeesTheInstanceAndBringsItsWindowBack) {
    const std::wstring mutex = L"Tarvik_Test_" + std::to_wstring(GetCurrentProcessId()) + L"_SingleInstance";
    // Nobody holds it yet: the probe becomes the instance (and lets go when it ends).
    EXPECT_EQ(runProbe(L"claim " + mutex + L" TarvikTest"), 3);

    windows_host::InstanceMutex instance;
    ASSERT_EQ(instance.claim(mutex), windows_host::InstanceClaim::first);
    EXPECT_EQ(runProbe(L"claim " + mutex + L" TarvikTest"), 4) << "another instance, but no main window yet";

    const TestWindow window;
    ASSERT_TRUE(window.handle());
    const windows_host::MainWindowMark mark(window.handle(), L"TarvikTest");
    ShowWindow(window.handle(), SW_SHOWMINIMIZED);
    ASSERT_TRUE(IsIconic(window.handle()));
    EXPECT_EQ(runProbe(L"claim " + mutex + L" TarvikTest"), 0);
    EXPECT_FALSE(IsIconic(window.handle())) << "the later start restored the minimised window";
    EXPECT_TRUE(IsWindowVisible(window.handle()));

    // A claim in this process too sees the mutex as another instance's.
    windows_host::InstanceMutex second;
    EXPECT_EQ(second.claim(mutex), windows_host::InstanceClaim::another);
}

TEST(CommandLineTest, SplitsAsTheSystemDoesIntoUtf8) {
    const TestFolder folder;
    const std::wstring file = folder.file(L"arguments.txt");
    ASSERT_EQ(runProbe(L"arguments \"" + file + L"\" plain \"two words\" \"quote \\\"inside\\\"\" \u00e9t\u00e9 \u6620"),
              0);
    EXPECT_EQ(TestFolder::read(file), "plain\ntwo words\nquote \"inside\"\n\xc3\xa9t\xc3\xa9\n\xe6\x98\xa0\n");

    EXPECT_EQ(windows_host::utf8Argument(std::wstring(1, wchar_t(0xD800))), "") << "a lone surrogate half";
}

// The app-mode value in the prefix's own registry, restored when the test ends.
class AppModeTest : public ::testing::Test {
protected:
    static constexpr const wchar_t *key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    static constexpr const wchar_t *value = L"AppsUseLightTheme";

    void TearDown() override { RegDeleteKeyValueW(HKEY_CURRENT_USER, key, value); }

    static LSTATUS setDword(DWORD data) {
        return RegSetKeyValueW(HKEY_CURRENT_USER, key, value, REG_DWORD, &data, sizeof data);
    }
};

TEST_F(AppModeTest, ReadsTheSystemsAppModeFromTheRegistry) {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, value);
    EXPECT_EQ(windows_host::readAppsUseLightTheme(), std::nullopt) << "no value: the title bar is left alone";
    EXPECT_EQ(darkTitleBarFor(windows_host::readAppsUseLightTheme()), std::nullopt);

    ASSERT_EQ(setDword(0), ERROR_SUCCESS);
    EXPECT_EQ(windows_host::readAppsUseLightTheme(), 0u);
    EXPECT_EQ(darkTitleBarFor(windows_host::readAppsUseLightTheme()), true);

    ASSERT_EQ(setDword(1), ERROR_SUCCESS);
    EXPECT_EQ(darkTitleBarFor(windows_host::readAppsUseLightTheme()), false);

    const wchar_t text[] = L"0";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, value, REG_SZ, text, sizeof text), ERROR_SUCCESS);
    EXPECT_EQ(windows_host::readAppsUseLightTheme(), std::nullopt) << "a value of another type is not read";
}

struct AttributeCase {
    const char *label;
    std::vector<unsigned long> accepted; // what this Windows takes
    std::vector<unsigned long> tried;
    bool taken;
};

class TitleBarAttributeTest : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(TitleBarAttributeTest, TriesTheCurrentNumberThenTheOldOne) {
    const AttributeCase &c = GetParam();
    const TestWindow window;
    std::vector<unsigned long> tried;
    const auto call = [&](void *target, unsigned long attribute, const void *data, unsigned long size) -> long {
        EXPECT_EQ(target, window.handle());
        EXPECT_EQ(size, sizeof(BOOL));
        EXPECT_EQ(*static_cast<const BOOL *>(data), TRUE);
        tried.push_back(attribute);
        for (const unsigned long accepted : c.accepted) {
            if (accepted == attribute)
                return S_OK;
        }
        return E_INVALIDARG;
    };
    EXPECT_EQ(windows_host::setDarkTitleBar(window.handle(), true, call), c.taken);
    EXPECT_EQ(tried, c.tried);
}

INSTANTIATE_TEST_SUITE_P(Windows, TitleBarAttributeTest,
                         ::testing::Values(AttributeCase{"windows_11", {19, 20}, {20}, true},
                                           AttributeCase{"windows_10_1809", {19}, {20, 19}, true},
                                           AttributeCase{"before_1809", {}, {20, 19}, false}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(TitleBarAttributeTest, TheRealCallReachesTheWindowManager) {
    // Wine answers S_OK without drawing anything; on Windows this is where the frame turns dark.
    const TestWindow window;
    EXPECT_TRUE(windows_host::setDarkTitleBar(window.handle(), true));
    EXPECT_TRUE(windows_host::setCloaked(window.handle(), true));
    EXPECT_TRUE(windows_host::setCloaked(window.handle(), false));
}

} // namespace
