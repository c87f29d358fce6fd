#pragma once

// The title bar follows the system's app mode; free of Qt and of Windows headers so that the
// choice is the same, and tested, everywhere.

#include <cstdint>
#include <optional>

// `appsUseLightTheme`: the system's "AppsUseLightTheme" value, absent when it could not be read.
// Answers whether the title bar is dark, or nothing to leave it as the system draws it.
std::optional<bool> darkTitleBarFor(std::optional<std::uint32_t> appsUseLightTheme);

// `current`: the mode set on the title bar last, absent before the first. Answers the mode to set
// now, or nothing to leave the title bar as it is: each change costs a redraw of the frame.
std::optional<bool> titleBarChange(std::optional<std::uint32_t> appsUseLightTheme, std::optional<bool> current);
