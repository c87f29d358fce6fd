/*
 * Talks to the X server over one XCB connection, so that a test can look at the screen and act on
 * windows from outside the program it tests. The constructor publishes the connection only when it
 * has a usable screen; otherwise the pointer stays null and each method answers with an empty,
 * zero or false result. Queries send a request and block for its reply, while the calls that
 * change something wait for the server's error report. The click that takeFocusOnClick looks for
 * arrives on this same connection, because openWindow created the window and selected its button
 * presses here.
 */
#include "x_display.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// XCB returns replies, errors and events as malloc memory that the caller must release with free,
// so the default deleter of unique_ptr would be wrong.
struct FreeReply {
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// The 1 asks only for an atom that already exists. A name no client has interned therefore gives
// XCB_ATOM_NONE, the same answer as a failed request.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name) {
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

XDisplay::XDisplay(const QString &display) {
    const QByteArray name = display.toLocal8Bit();
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(name.constData(), &screenNumber);
    // xcb_connect answers with a connection object even when it fails, so the error has to be
    // asked for and the object still has to be released.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The display name selects the screen: ":5.1" gives screenNumber 1 and one step forward. If
    // the server has fewer screens, rem reaches 0 and the check below gives up.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    m_root = screens.data->root;
    m_width = screens.data->width_in_pixels;
    m_height = screens.data->height_in_pixels;
}

// Windows this client opened go with its connection.
XDisplay::~XDisplay() {
    if (m_connection)
        xcb_disconnect(m_connection);
}

QImage XDisplay::grabScreen() const {
    if (!m_connection)
        return {};
    const Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, 0, 0, static_cast<std::uint16_t>(m_width),
                      static_cast<std::uint16_t>(m_height), ~0u),
        nullptr));
    // The display runs at depth 24 with 32 bits a pixel: blue, green, red, unused.
    if (!reply || reply->depth != 24 || xcb_get_image_data_length(reply.get()) != m_width * m_height * 4)
        return {};
    // The view only borrows the reply's pixels, which are freed on return; copy() gives the caller
    // an image with its own memory.
    const QImage view(xcb_get_image_data(reply.get()), m_width, m_height, m_width * 4, QImage::Format_RGB32);
    return view.copy();
}

std::uint32_t XDisplay::focusWindow() const {
    if (!m_connection)
        return 0;
    const Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    // Pointer-root is a non-zero constant and must be turned into 0 here, while "no focus" is
    // already 0 in the protocol.
    if (!reply || reply->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return 0;
    return reply->focus;
}

std::vector<std::uint32_t> XDisplay::shownTopLevels() const {
    std::vector<std::uint32_t> shown;
    if (!m_connection)
        return shown;
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return shown;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    // The server lists children bottom to top, and appending them in that order makes back() the
    // topmost shown window. A window destroyed since the tree was read has no attributes reply and
    // is skipped.
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            shown.push_back(children[i]);
    }
    return shown;
}

std::int64_t XDisplay::windowProcess(std::uint32_t window) const {
    if (!m_connection)
        return 0;
    const xcb_atom_t pidAtom = internAtom(m_connection, "_NET_WM_PID");
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    // A missing property comes back with format 0. Only one 32-bit item passes this check, which
    // makes the read below valid.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4)
        return 0;
    return *static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
}

bool XDisplay::isInside(std::uint32_t window, std::uint32_t ancestor) const {
    // Climbs parent by parent and stops at the root before comparing it, so the root never counts
    // as an ancestor. A focusWindow() result of 0 answers false at once.
    while (m_connection && window != 0 && window != m_root) {
        if (window == ancestor)
            return true;
        const Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        if (!tree)
            return false;
        window = tree->parent;
    }
    return false;
}

std::uint32_t XDisplay::openWindow(QRect area, std::uint32_t colour) {
    if (!m_connection)
        return 0;
    const xcb_window_t window = xcb_generate_id(m_connection);
    // The values must follow the order of their mask bits, background pixel before event mask,
    // whatever order the flags are written in.
    const std::uint32_t values[] = {colour, XCB_EVENT_MASK_BUTTON_PRESS};
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    const xcb_void_cookie_t creating = xcb_create_window_checked(
        m_connection, XCB_COPY_FROM_PARENT, window, m_root, static_cast<std::int16_t>(area.x()),
        static_cast<std::int16_t>(area.y()), static_cast<std::uint16_t>(area.width()),
        static_cast<std::uint16_t>(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
        XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    // Without a window manager the window is shown once the server has read the request.
    const xcb_void_cookie_t mapping = xcb_map_window_checked(m_connection, window);
    const Reply<xcb_generic_error_t> created(xcb_request_check(m_connection, creating));
    const Reply<xcb_generic_error_t> mapped(xcb_request_check(m_connection, mapping));
    // Both variables hold errors, so a non-null one means that the step failed.
    return created || mapped ? 0 : window;
}

bool XDisplay::takeFocusOnClick(std::uint32_t window) {
    if (!m_connection)
        return false;
    // Polling doesn't block, so a caller repeats the call until the click is there. Events read on
    // the way that don't match are dropped.
    while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(m_connection)}) {
        // The top bit marks events sent by another client and is masked off before the type is
        // compared.
        if ((event->response_type & 0x7f) != XCB_BUTTON_PRESS)
            continue;
        const auto *press = reinterpret_cast<const xcb_button_press_event_t *>(event.get());
        if (press->event != window)
            continue;
        const xcb_void_cookie_t focusing =
            xcb_set_input_focus_checked(m_connection, XCB_INPUT_FOCUS_PARENT, window, press->time);
        const Reply<xcb_generic_error_t> error(xcb_request_check(m_connection, focusing));
        // A request with an outdated time is ignored without an error, so true doesn't prove that
        // the focus moved; focusWindow() tells.
        return !error;
    }
    return false;
}

bool XDisplay::requestClose(std::uint32_t window) {
    if (!m_connection)
        return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = internAtom(m_connection, "WM_PROTOCOLS");
    event.data.data32[0] = internAtom(m_connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the message to the client that created the
    // window, whatever events that client selected. True means the server accepted the message,
    // not that the window closed.
    const xcb_void_cookie_t sending = xcb_send_event_checked(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                             reinterpret_cast<const char *>(&event));
    const Reply<xcb_generic_error_t> error(xcb_request_check(m_connection, sending));
    return !error;
}
