/*
 * Opens X connections and carries out small requests over them, mostly as blocking round trips
 * that turn a missing reply into an empty result. Both public connect functions go through
 * connectTo(), which finds the default screen, and connectWithRandr() then refuses servers without
 * RandR 1.5. Monitor records are read by turning a monitor name into a property atom, fetching
 * that property from the root window and decoding its bytes. setMonitorChecked() differs in that
 * it only sends, so its cookie has to go to checkedError() to learn the outcome.
 */
#include "platform/display/XcbSupport.h"

#include <xcb/xcbext.h>

#include <cstring>
#include <sys/uio.h>

namespace sv::display::xcb {

namespace {
// The connection, or null when it failed; `screen` is null when the display's
// screen number names no screen.
ConnectionPtr connectTo(const std::string& displayName, xcb_screen_t*& screen) {
    screen = nullptr;
    int screenNumber = 0;
    ConnectionPtr conn(xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber));
    // xcb_connect() reports failure through an error state on a non-null connection, so the null
    // test alone would miss it. The failed connection still has to be disconnected, which `conn`
    // does on return.
    if (!conn || xcb_connection_has_error(conn.get())) return nullptr;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
    // Screens can only be reached by stepping through the list. With two screens and number 2,
    // `rem` reaches 0 and `screen` stays null.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) screen = it.data;
    return conn;
}
}  // namespace

ConnectionPtr connectToScreen(const std::string& displayName, xcb_screen_t** screen) {
    xcb_screen_t* found = nullptr;
    ConnectionPtr conn = connectTo(displayName, found);
    // Covers both a failed connection and a missing screen; in the latter case the open connection
    // is closed here. `*screen` is left untouched. On success it points into the connection's
    // setup data, so it must not outlive the returned connection.
    if (!found) return nullptr;
    if (screen) *screen = found;
    return conn;
}

Connection connectWithRandr(const std::string& displayName) {
    Connection result;
    xcb_screen_t* screen = nullptr;
    result.conn = connectTo(displayName, screen);
    if (!result.conn) {
        result.error = "cannot connect to the X server";
        return result;
    }
    if (!screen) {
        result.error = "the X server has no such screen";
        return result;
    }
    result.root = screen->root;
    auto* ext = xcb_get_extension_data(result.get(), &xcb_randr_id);
    if (!ext || !ext->present) {
        result.error = "the X server has no RandR extension";
        return result;
    }
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(result.get(), xcb_randr_query_version(result.get(), 1, 5), nullptr));
    // Version 1.4 is refused, while 1.5, 1.6 and 2.0 pass.
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5)) {
        result.error = "the X server's RandR is older than 1.5";
        return result;
    }
    return result;
}

int checkedError(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    if (error) return error->error_code;
    // A broken connection also yields no error object, so without this test a lost request would
    // count as success.
    if (xcb_connection_has_error(c)) return -1;
    return 0;
}

xcb_atom_t internAtom(xcb_connection_t* c, const std::string& name, bool onlyIfExists) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, onlyIfExists ? 1 : 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
    // With `onlyIfExists`, none means either that no such atom exists or that the request failed;
    // callers cannot tell these apart.
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<std::string> atomName(xcb_connection_t* c, xcb_atom_t atom) {
    Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    if (!reply) return std::nullopt;
    // The name in the reply is not null-terminated, so its length must be passed.
    return std::string(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

std::optional<VirtualMonitorRecord> readVirtualMonitorRecord(xcb_connection_t* c, xcb_window_t root,
                                                             const std::string& monitorName) {
    // Looks the atom up without creating it, since atoms outlive the client that made them.
    // Without an atom there can be no property of that name.
    xcb_atom_t property = internAtom(c, VirtualMonitorRecord::propertyName(monitorName), true);
    if (property == XCB_ATOM_NONE) return std::nullopt;
    return readVirtualMonitorRecord(c, root, property);
}

std::optional<VirtualMonitorRecord> readVirtualMonitorRecord(xcb_connection_t* c, xcb_window_t root,
                                                             xcb_atom_t property) {
    // One word more than a record: a longer value shows as bytes left over.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, property, XCB_ATOM_CARDINAL, 0, VirtualMonitorRecord::wordCount + 1), nullptr));
    // A property that does not exist comes back with type none, so it is rejected here too.
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 || reply->bytes_after != 0) return std::nullopt;
    auto length = xcb_get_property_value_length(reply.get());
    if (length < 0) return std::nullopt;
    auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    return VirtualMonitorRecord::decodeBytes({bytes, std::size_t(length)});
}

xcb_void_cookie_t setMonitorChecked(xcb_connection_t* c, xcb_window_t root, const MonitorGeometry& monitor) {
    // The request: the RandR header, the window, then one MONITORINFO
    // (name, primary, automatic, output count, x, y, width, height, width
    // and height in millimetres: 32 bytes) and its outputs.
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
    // The header takes 4 bytes, the window 4 and the remaining fields 24; padding would shift what
    // the server reads.
    static_assert(sizeof(request) == 32);
    // Major, minor and length stay zero for xcb to fill in. Primary and automatic stay zero as
    // well, so the monitor is neither.
    std::memset(&request, 0, sizeof request);
    request.window = root;
    request.name = monitor.name;
    request.outputCount = static_cast<std::uint16_t>(monitor.outputs.size());
    // The casts cut silently to 16 bits: an x of 40000 would become -25536. Callers must check the
    // range first.
    request.x = static_cast<std::int16_t>(monitor.x);
    request.y = static_cast<std::int16_t>(monitor.y);
    request.width = static_cast<std::uint16_t>(monitor.width);
    request.height = static_cast<std::uint16_t>(monitor.height);
    request.widthMillimeters = static_cast<std::uint32_t>(monitor.widthMillimeters);
    request.heightMillimeters = static_cast<std::uint32_t>(monitor.heightMillimeters);
    // xcb writes its own prefix into the two entries before the ones we pass.
    iovec parts[4];
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    parts[3].iov_base = const_cast<xcb_randr_output_t*>(monitor.outputs.data());
    // Zero without outputs. One output makes the request 36 bytes, or 9 words.
    parts[3].iov_len = monitor.outputs.size() * sizeof(xcb_randr_output_t);
    xcb_protocol_request_t info = {2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 0};
    return {xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &info)};
}

}  // namespace sv::display::xcb
