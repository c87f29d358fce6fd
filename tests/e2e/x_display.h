#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <vector>

struct xcb_connection_t;

// The test's own client of an X display: it grabs the screen, reads which window has the keyboard
// focus and how the top-level windows are stacked, and opens a window of another program.
class XDisplay {
public:
    explicit XDisplay(const QString &display);
    ~XDisplay();
    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;

    bool isOpen() const { return m_connection != nullptr; }

    // The whole screen as it is drawn now (null when the grab failed).
    QImage grabScreen() const;

    // The window that has the keyboard focus (0 when none or pointer-root).
    std::uint32_t focusWindow() const;
    // The shown top-level windows, bottom to top.
    std::vector<std::uint32_t> shownTopLevels() const;
    // The process that owns `window` by its _NET_WM_PID (0 when unknown).
    std::int64_t windowProcess(std::uint32_t window) const;
    // Whether `window` is `ancestor` or lies inside it.
    bool isInside(std::uint32_t window, std::uint32_t ancestor) const;

    // Asks `window` to close the way a window manager does when its close button is clicked
    // (WM_DELETE_WINDOW).
    bool requestClose(std::uint32_t window);

    // Opens and shows a plain window of this client over `area`, filled with `colour`, that
    // listens for clicks; answers its id (0 on failure). It closes with this object.
    std::uint32_t openWindow(QRect area, std::uint32_t colour);
    // Takes the keyboard focus for `window` once a click into it has arrived, at the click's time,
    // as a window manager does for a click (the server refuses focus requests older than the last
    // change). False while no click has arrived.
    bool takeFocusOnClick(std::uint32_t window);

private:
    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
    int m_width = 0;
    int m_height = 0;
};
