#include "windows_single_instance.h"

#include <windows.h>

#include <shellapi.h>

namespace windows_host {

namespace {

// Explorer titles a folder window with the folder's name, and the app opens Downloads/Tarvik:
// the title alone does not tell the program's own window.
std::wstring markName(const std::wstring &productName) {
    return productName + L"_MainWindow";
}

} // namespace

InstanceMutex::~InstanceMutex() {
    if (m_handle)
        CloseHandle(m_handle);
}

InstanceClaim InstanceMutex::claim(const std::wstring &name) {
    SetLastError(ERROR_SUCCESS);
    HANDLE handle = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (!handle)
        return error == ERROR_ACCESS_DENIED ? InstanceClaim::another : InstanceClaim::failed;
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(handle);
        return InstanceClaim::another;
    }
    m_handle = handle;
    return InstanceClaim::first;
}

MainWindowMark::MainWindowMark(void *window, const std::wstring &productName)
    : m_window(window), m_name(markName(productName)) {
    SetPropW(static_cast<HWND>(m_window), m_name.c_str(), reinterpret_cast<HANDLE>(1));
}

// A property named by a string holds a reference to a global atom, which only its removal drops.
MainWindowMark::~MainWindowMark() {
    RemovePropW(static_cast<HWND>(m_window), m_name.c_str());
}

namespace {

struct WindowSearch {
    const std::wstring *mark;
    HWND found;
};

BOOL CALLBACK findMarkedWindow(HWND window, LPARAM parameter) {
    auto *search = reinterpret_cast<WindowSearch *>(parameter);
    if (!GetPropW(window, search->mark->c_str()))
        return TRUE;
    search->found = window;
    return FALSE;
}

} // namespace

bool bringMainWindowToFront(const std::wstring &productName) {
    const std::wstring mark = markName(productName);
    WindowSearch search{&mark, nullptr};
    EnumWindows(findMarkedWindow, reinterpret_cast<LPARAM>(&search));
    HWND window = search.found;
    if (!window)
        return false;
    // Still starting: it shows itself, in front, once its first frame is drawn.
    if (!IsWindowVisible(window))
        return true;
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    // Allowed: this process was just started by the user, so it may hand the foreground on.
    SetForegroundWindow(window);
    return true;
}

std::vector<std::string> commandLineArguments() {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR *split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!split)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(utf8Argument(split[i]));
    LocalFree(split);
    return arguments;
}

std::string utf8Argument(const std::wstring &argument) {
    if (argument.empty())
        return {};
    const int length = static_cast<int>(argument.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argument.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argument.data(), length, text.data(), size, nullptr,
                            nullptr) != size)
        return {};
    return text;
}

} // namespace windows_host
