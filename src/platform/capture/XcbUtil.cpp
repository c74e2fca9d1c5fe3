#include "platform/capture/XcbUtil.h"

namespace sv::x11 {

Connection connect(const std::string& display, xcb_screen_t** screen) {
    int screenNumber = 0;
    Connection c(xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber));
    if (!c || xcb_connection_has_error(c.get())) return nullptr;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return nullptr;
    if (screen) *screen = it.data;
    return c;
}

bool checked(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    return !error;
}

void sync(xcb_connection_t* c) {
    Reply<xcb_get_input_focus_reply_t> r(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

std::uint32_t internAtom(xcb_connection_t* c, const std::string& name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.c_str()), nullptr));
    return r ? r->atom : 0;
}

}  // namespace sv::x11
