#pragma once
// The xcb handles of the display layer, and the few requests capture and
// input make through them.

#include "platform/display/XcbSupport.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <string>

namespace sv::x11 {

using display::xcb::FreeDeleter;
using display::xcb::Reply;
using Connection = display::xcb::ConnectionPtr;

// Connects to `display` (empty: $DISPLAY); null when that fails. `screen`
// receives the default screen's root data.
inline Connection connect(const std::string& display, xcb_screen_t** screen) {
    return display::xcb::connectToScreen(display, screen);
}

// Waits for a void request's result: true when the server accepted it.
inline bool checked(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    return display::xcb::checkedError(c, cookie) == 0;
}

// Waits until the server has handled every request sent so far.
void sync(xcb_connection_t* c);

// The atom of `name`, made if need be; 0 when the request fails.
inline std::uint32_t internAtom(xcb_connection_t* c, const std::string& name) {
    return display::xcb::internAtom(c, name, false);
}

}  // namespace sv::x11
