#include "windows_title_bar.h"

#include "title_bar_theme.h"

#include <windows.h>
#include <dwmapi.h>

namespace windows_host {

namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE, named by Windows 10 20H1 and later SDKs only.
constexpr DWORD immersiveDarkMode = 20;

} // namespace

std::optional<std::uint32_t> readAppsUseLightTheme() {
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

void applyTitleBarTheme(void *window) {
    const std::optional<bool> dark = darkTitleBarFor(readAppsUseLightTheme());
    if (!dark)
        return;
    const BOOL enabled = *dark ? TRUE : FALSE;
    DwmSetWindowAttribute(static_cast<HWND>(window), immersiveDarkMode, &enabled, sizeof enabled);
}

bool isSystemColourChange(const void *message, void *window) {
    const MSG *msg = static_cast<const MSG *>(message);
    return msg->hwnd == static_cast<HWND>(window) &&
           (msg->message == WM_DWMCOLORIZATIONCOLORCHANGED || msg->message == WM_SETTINGCHANGE);
}

} // namespace windows_host
