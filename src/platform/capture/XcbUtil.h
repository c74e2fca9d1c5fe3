#pragma once
// Owning handles for xcb: a connection and replies, freed by their deleters.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace sv::x11 {

struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Connects to `display` (empty: $DISPLAY); null when that fails. `screen`
// receives the default screen's root data.
Connection connect(const std::string& display, xcb_screen_t** screen);

// Waits for a void request's result: true when the server accepted it.
bool checked(xcb_connection_t* c, xcb_void_cookie_t cookie);

}  // namespace sv::x11
