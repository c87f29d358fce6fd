/*
 * Finishes a launch on X11 by sending client messages to the root window over Qt's own xcb
 * connection. activateWithStartupId first sends the startup removal text piece by piece, then, if
 * the id carries a time, one activation request; the helpers look up atoms and fill in the common
 * event fields.
 */
#include "x11_activation.h"

#include "activation.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    // The reply is allocated by xcb and must be released with free; it is null when the request
    // failed.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_client_message_event_t clientMessage(xcb_window_t window, xcb_atom_t type, uint8_t format) {
    // Zeroed, so data bytes a caller leaves unset go out as zeros.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = format;
    event.window = window;
    event.type = type;
    return event;
}

} // namespace

void activateWithStartupId(QWindow &window, const QByteArray &startupId) {
    if (startupId.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem)
        return;
    const xcb_window_t root = screens.data->root;
    const auto handle = xcb_window_t(window.winId());

    // The startup notification's removal, to whoever watches the root window for it.
    const xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    bool first = true;
    // The pieces carry the same window, by which a receiver joins them: three pieces go out as one
    // begin and two more.
    for (const auto &piece : startupRemovalMessage(startupId)) {
        xcb_client_message_event_t event = clientMessage(handle, first ? begin : more, 8);
        // The event has room for 20 data bytes, so no piece may be longer.
        std::memcpy(event.data.data8, piece.data(), piece.size());
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char *>(&event));
        first = false;
    }

    // Activation as an application's request (source 1) at the launch's time; without a window
    // manager nobody takes it, and Qt's own request has given the window the input focus.
    if (const std::optional<uint32_t> time = startupIdTime(startupId)) {
        xcb_client_message_event_t event = clientMessage(handle, atom(connection, "_NET_ACTIVE_WINDOW"), 32);
        event.data.data32[0] = 1;
        event.data.data32[1] = *time;
        event.data.data32[2] = XCB_NONE;
        // Sent to the root with the masks a window manager selects there; the event's own window
        // field names the one to activate.
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&event));
    }
    // xcb queues requests; without the flush they could sit unsent.
    xcb_flush(connection);
}
