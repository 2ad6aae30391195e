/*
 * Sets window properties that an X11 window manager reads as hints, over the xcb connection Qt
 * already holds. Each setter turns property names into atoms, writes the property on the widget's
 * native window and flushes. Without an X11 connection the functions return without doing
 * anything.
 */
#include "shell/x11_window.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

namespace zunavo::shell {

namespace {

// Waits for the server's reply. The 0 asks it to create an atom that does not exist yet, so
// XCB_ATOM_NONE here means the request failed.
xcb_atom_t intern(xcb_connection_t* conn, const char* name) {
    auto cookie = xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    // xcb allocates replies with malloc and leaves freeing them to the caller.
    std::free(reply);
    return atom;
}

xcb_connection_t* x11_connection() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

void set_on_all_workspaces(QWidget* window) {
    xcb_connection_t* conn = x11_connection();
    if (!conn) return;
    // winId() creates the native window if the widget has none yet.
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t desktop = intern(conn, "_NET_WM_DESKTOP");
    if (desktop == XCB_ATOM_NONE) return;
    // EWMH: desktop 0xFFFFFFFF means all of them; set before the window is mapped.
    const uint32_t all = 0xFFFFFFFFu;
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
    xcb_flush(conn);
}

void set_dark_frame(QWidget* window) {
    xcb_connection_t* conn = x11_connection();
    if (!conn) return;
    const xcb_atom_t variant = intern(conn, "_GTK_THEME_VARIANT");
    const xcb_atom_t utf8 = intern(conn, "UTF8_STRING");
    if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    static constexpr char kDark[] = "dark";
    // Format 8 counts bytes: sizeof kDark is 5, so 4 are sent, without the closing NUL.
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, id, variant, utf8, 8, sizeof kDark - 1, kDark);
    xcb_flush(conn);
}

void flush_display() {
    if (xcb_connection_t* conn = x11_connection()) xcb_flush(conn);
}

}  // namespace zunavo::shell
