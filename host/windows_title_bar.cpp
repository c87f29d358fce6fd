/*
 * Reads the user's app mode from the registry and applies it to a window's frame through the
 * desktop window manager. TitleBarMode::follow ties the parts together: it reads the value, lets
 * titleBarChange compare it with the mode set last, and calls setDarkTitleBar only on a
 * difference. isSystemColourChange picks out the messages after which the mode is worth following
 * again; setCloaked stands apart and keeps no state.
 */
#include "windows_title_bar.h"

#include "title_bar_theme.h"

#include <windows.h>
#include <dwmapi.h>

namespace windows_host {

namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE, named by Windows 10 20H1 and later SDKs only; the builds from
// 1809 to 1909 know it as 19 and refuse 20.
constexpr DWORD immersiveDarkModes[] = {20, 19};

} // namespace

std::optional<std::uint32_t> readAppsUseLightTheme() {
    DWORD value = 0;
    DWORD size = sizeof value;
    // The type filter makes a value that is not a DWORD fail, so it counts as absent.
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

bool setDarkTitleBar(void *window, bool dark) {
    return setDarkTitleBar(window, dark, [](void *target, unsigned long attribute, const void *value,
                                            unsigned long size) -> long {
        return DwmSetWindowAttribute(static_cast<HWND>(target), attribute, value, size);
    });
}

bool setDarkTitleBar(void *window, bool dark, const WindowAttributeCall &call) {
    const HWND handle = static_cast<HWND>(window);
    const BOOL enabled = dark ? TRUE : FALSE;
    bool taken = false;
    for (const DWORD attribute : immersiveDarkModes) {
        if (SUCCEEDED(call(handle, attribute, &enabled, sizeof enabled))) {
            taken = true;
            break;
        }
    }
    // Windows 10 draws a shown frame in its old colours until the window is next activated.
    if (taken && IsWindowVisible(handle))
        SetWindowPos(handle, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return taken;
}

bool setCloaked(void *window, bool cloaked) {
    const BOOL value = cloaked ? TRUE : FALSE;
    return SUCCEEDED(DwmSetWindowAttribute(static_cast<HWND>(window), DWMWA_CLOAK, &value, sizeof value));
}

void TitleBarMode::follow() {
    const std::optional<bool> dark = titleBarChange(readAppsUseLightTheme(), m_dark);
    // The mode is remembered only once the system took it, so after a refusal the next call tries
    // again.
    if (dark && setDarkTitleBar(m_window, *dark))
        m_dark = dark;
}

bool isSystemColourChange(const void *message, void *window) {
    const MSG *msg = static_cast<const MSG *>(message);
    // WM_SETTINGCHANGE also reports unrelated settings; follow then finds the mode unchanged and
    // sets nothing.
    return msg->hwnd == static_cast<HWND>(window) &&
           (msg->message == WM_DWMCOLORIZATIONCOLORCHANGED || msg->message == WM_SETTINGCHANGE);
}

} // namespace windows_host
