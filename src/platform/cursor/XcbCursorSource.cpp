/*
 * Answers pointer and cursor-image queries over an X connection of its own. An object comes from
 * open(), which connects, agrees on an XFixes version and finds the root window, and hands over a
 * filled Impl only when all of that worked. pointerLocation() and currentCursor() then each send
 * one request and block for its reply, reading Impl without changing it. They take no lock,
 * because xcb lets several threads use one connection.
 */
#include "platform/cursor/CursorSource.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <mutex>

namespace sv::platform::cursor {

namespace {
// xcb_connect returns an object even when it fails, and that object too must go through
// xcb_disconnect; the early returns in open() rely on this.
struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
// xcb allocates replies with malloc, so they need free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;
}  // namespace

struct XcbCursorSource::Impl {
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection;
    xcb_window_t root = 0;
};

XcbCursorSource::XcbCursorSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
XcbCursorSource::~XcbCursorSource() = default;

std::unique_ptr<XcbCursorSource> XcbCursorSource::open(const char* display, std::string* why) {
    auto fail = [&](const char* reason) -> std::unique_ptr<XcbCursorSource> {
        if (why) *why = reason;
        return nullptr;
    };
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection(xcb_connect(display, &screenNumber));
    if (!connection || xcb_connection_has_error(connection.get())) return fail("cannot connect to the X server");
    auto* extension = xcb_get_extension_data(connection.get(), &xcb_xfixes_id);
    if (!extension || !extension->present) return fail("the X server has no XFixes extension");
    // XFixes answers cursor-image requests only once a version is agreed.
    Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        connection.get(), xcb_xfixes_query_version(connection.get(), 4, 0), nullptr));
    if (!version || version->major_version < 1) return fail("XFixes is too old");
    auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // screenNumber comes from the display string: ":0.1" gives 1, so the loop steps once, to the
    // second root.
    for (int i = 0; i < screenNumber && iterator.rem; ++i) xcb_screen_next(&iterator);
    if (!iterator.rem) return fail("the X screen is missing");
    auto impl = std::make_unique<Impl>();
    impl->root = iterator.data->root;
    impl->connection = std::move(connection);
    return std::unique_ptr<XcbCursorSource>(new XcbCursorSource(std::move(impl)));
}

std::optional<PointerLocation> XcbCursorSource::pointerLocation() {
    auto* c = impl_->connection.get();
    Reply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, impl_->root), nullptr));
    if (!reply) return std::nullopt;
    return PointerLocation{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
}

std::optional<CursorImage> XcbCursorSource::currentCursor() {
    auto* c = impl_->connection.get();
    Reply<xcb_xfixes_get_cursor_image_reply_t> reply(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!reply) return std::nullopt;
    CursorImage image;
    image.width = reply->width;
    image.height = reply->height;
    image.xhot = reply->xhot;
    image.yhot = reply->yhot;
    auto* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    auto count = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
    // A 24 × 24 cursor must come with exactly 576 pixels, or argb would not match width and
    // height.
    if (!pixels || count < 0 || static_cast<std::size_t>(count) != std::size_t(image.width) * image.height)
        return std::nullopt;
    // Copied, because pixels points into the reply, which is freed on return.
    image.argb.assign(pixels, pixels + count);
    return image;
}

}  // namespace sv::platform::cursor
