/*
 * Answers each permission question with a fresh X connection, held by a smart pointer that
 * disconnects on every return path.
 */
#include "platform/permissions/PermissionProbe.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <memory>

namespace sv::permissions {
namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

ConnectionPtr connect(const std::string& display) {
    ConnectionPtr c(xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr));
    // xcb_connect reports failure through an error state on a non-null object, which still has to
    // be disconnected; reset() does that and leaves callers a plain null.
    if (c && xcb_connection_has_error(c.get())) c.reset();
    return c;
}

}  // namespace

X11PermissionProbe::X11PermissionProbe(std::string display) : display_(std::move(display)) {}

bool X11PermissionProbe::screenRecordingGranted() { return connect(display_) != nullptr; }

bool X11PermissionProbe::accessibilityGranted() {
    auto c = connect(display_);
    if (!c) return false;
    // The reply belongs to the connection: don't free it, and read it only while c lives.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c.get(), &xcb_test_id);
    return ext && ext->present;
}

}  // namespace sv::permissions
