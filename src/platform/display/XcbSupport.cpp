#include "platform/display/XcbSupport.h"

#include <xcb/xcbext.h>

#include <cstring>
#include <sys/uio.h>

namespace sv::display::xcb {

Connection connectWithRandr(const std::string& displayName) {
    Connection result;
    int screenNumber = 0;
    result.conn.reset(xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber));
    if (!result.conn || xcb_connection_has_error(result.get())) {
        result.error = "cannot connect to the X server";
        return result;
    }
    auto* setup = xcb_get_setup(result.get());
    auto it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        result.error = "the X server has no such screen";
        return result;
    }
    result.root = it.data->root;
    auto* ext = xcb_get_extension_data(result.get(), &xcb_randr_id);
    if (!ext || !ext->present) {
        result.error = "the X server has no RandR extension";
        return result;
    }
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(result.get(), xcb_randr_query_version(result.get(), 1, 5), nullptr));
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5)) {
        result.error = "the X server's RandR is older than 1.5";
        return result;
    }
    return result;
}

int checkedError(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    if (error) return error->error_code;
    if (xcb_connection_has_error(c)) return -1;
    return 0;
}

xcb_atom_t internAtom(xcb_connection_t* c, const std::string& name, bool onlyIfExists) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, onlyIfExists ? 1 : 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<std::string> atomName(xcb_connection_t* c, xcb_atom_t atom) {
    Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    if (!reply) return std::nullopt;
    return std::string(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

xcb_void_cookie_t setMonitorChecked(xcb_connection_t* c, xcb_window_t root, const MonitorGeometry& monitor) {
    // The request: the RandR header, the window, then one MONITORINFO
    // (name, primary, automatic, output count, x, y, width, height, width
    // and height in millimetres) with no outputs: 32 bytes.
    struct {
        std::uint8_t major;
        std::uint8_t minor;
        std::uint16_t length;
        std::uint32_t window;
        std::uint32_t name;
        std::uint8_t primary;
        std::uint8_t automatic;
        std::uint16_t outputCount;
        std::int16_t x, y;
        std::uint16_t width, height;
        std::uint32_t widthMillimeters, heightMillimeters;
    } request;
    static_assert(sizeof(request) == 32);
    std::memset(&request, 0, sizeof request);
    request.window = root;
    request.name = monitor.name;
    request.x = static_cast<std::int16_t>(monitor.x);
    request.y = static_cast<std::int16_t>(monitor.y);
    request.width = static_cast<std::uint16_t>(monitor.width);
    request.height = static_cast<std::uint16_t>(monitor.height);
    request.widthMillimeters = static_cast<std::uint32_t>(monitor.widthMillimeters);
    request.heightMillimeters = static_cast<std::uint32_t>(monitor.heightMillimeters);
    // xcb writes its own prefix into the two entries before the one we pass.
    iovec parts[3];
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    xcb_protocol_request_t info = {1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 0};
    return {xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &info)};
}

}  // namespace sv::display::xcb
