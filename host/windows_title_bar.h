#pragma once

// The main window's title bar in the system's app mode, free of Qt so that it builds with the
// Windows toolchain alone.

#include <cstdint>
#include <optional>

namespace windows_host {

// HKEY_CURRENT_USER\...\Themes\Personalize "AppsUseLightTheme"; absent when it cannot be read.
std::optional<std::uint32_t> readAppsUseLightTheme();

// Sets the immersive dark mode of `window` (a window handle) from the system's app mode; leaves
// it alone when the mode cannot be read.
void applyTitleBarTheme(void *window);

// Whether `message` (a MSG) tells `window` that the system's colours or settings changed.
bool isSystemColourChange(const void *message, void *window);

} // namespace windows_host
