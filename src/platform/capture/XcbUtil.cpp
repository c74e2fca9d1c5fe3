/*
 * Opens an X connection, finds its default screen, and turns checked requests into a yes or no.
 */
#include "platform/capture/XcbUtil.h"

namespace sv::x11 {

Connection connect(const std::string& display, xcb_screen_t** screen) {
    int screenNumber = 0;
    Connection c(xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber));
    if (!c || xcb_connection_has_error(c.get())) return nullptr;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    // xcb_connect takes the screen number from the display string: ":0.1" gives 1, hence one step.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return nullptr;
    // Points into the connection's setup data, so it is valid only while the connection lives.
    if (screen) *screen = it.data;
    return c;
}

bool checked(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    return !error;
}

}  // namespace sv::x11
