#pragma once

// The main window's frame as the desktop window manager draws it: the title bar in the system's
// app mode, and the window out of sight until its first frame is drawn. Free of Qt so that it
// builds with the Windows toolchain alone.

#include <cstdint>
#include <functional>
#include <optional>

namespace windows_host {

// HKEY_CURRENT_USER\...\Themes\Personalize "AppsUseLightTheme"; absent when it cannot be read.
std::optional<std::uint32_t> readAppsUseLightTheme();

// The shape of DwmSetWindowAttribute: window handle, attribute, value and its size in bytes;
// answers the call's HRESULT.
using WindowAttributeCall = std::function<long(void *window, unsigned long attribute, const void *value,
                                               unsigned long size)>;

// Sets the immersive dark mode of `window` (a window handle) and redraws the frame of a shown
// window. Answers whether the system took it.
bool setDarkTitleBar(void *window, bool dark);
// The same through `call`: the attribute's number of current Windows first, then the one that
// builds 1809 to 1909 know; the first one taken ends the search.
bool setDarkTitleBar(void *window, bool dark, const WindowAttributeCall &call);

// Cloaks `window` (a window handle) or uncloaks it: a cloaked window is shown, has its place and
// its task bar button, but the desktop window manager draws none of it. A window cloaked before it
// is shown and uncloaked after its first frame never shows an unpainted surface. Answers whether
// the system took it.
bool setCloaked(void *window, bool cloaked);

// Keeps the title bar of `window` (a window handle) in the system's app mode: `follow` sets it
// when the mode is known and differs from the one set last, and leaves it alone otherwise.
class TitleBarMode {
public:
    explicit TitleBarMode(void *window) : m_window(window) {}

    void follow();

private:
    void *m_window;
    std::optional<bool> m_dark;
};

// Whether `message` (a MSG) tells `window` that the system's colours or settings changed.
bool isSystemColourChange(const void *message, void *window);

} // namespace windows_host
