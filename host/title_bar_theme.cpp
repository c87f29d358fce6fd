/*
 * Picks the title bar's mode from the light-theme value, passing an unread value through as no
 * answer.
 */
#include "title_bar_theme.h"

std::optional<bool> darkTitleBarFor(std::optional<std::uint32_t> appsUseLightTheme) {
    if (!appsUseLightTheme)
        return std::nullopt;
    return *appsUseLightTheme == 0;
}

std::optional<bool> titleBarChange(std::optional<std::uint32_t> appsUseLightTheme, std::optional<bool> current) {
    const std::optional<bool> dark = darkTitleBarFor(appsUseLightTheme);
    // An absent current never equals a known mode, so the first one is returned.
    if (!dark || dark == current)
        return std::nullopt;
    return dark;
}
