#include "windows_single_instance.h"

#include <windows.h>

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

bool bringMainWindowToFront(const std::wstring &productName) {
    const std::wstring mark = markName(productName);
    for (HWND window = FindWindowExW(nullptr, nullptr, nullptr, productName.c_str()); window;
         window = FindWindowExW(nullptr, window, nullptr, productName.c_str())) {
        if (!GetPropW(window, mark.c_str()))
            continue;
        // Still starting: it shows itself, in front, once its first frame is drawn.
        if (!IsWindowVisible(window))
            return true;
        ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
        SetForegroundWindow(window);
        return true;
    }
    return false;
}

} // namespace windows_host
