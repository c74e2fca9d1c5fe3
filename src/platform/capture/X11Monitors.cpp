/*
 * Reads the RandR monitor list of a root window in one pass and resolves each monitor's name atom
 * to text; lookup by id runs the same query again.
 */
#include "platform/capture/X11Monitors.h"

#include "platform/capture/XcbUtil.h"

#include <xcb/randr.h>

namespace sv::x11 {

std::vector<Monitor> queryMonitors(xcb_connection_t* c, xcb_window_t root) {
    std::vector<Monitor> result;
    // The request asks for active monitors only (the 1). The iterator below points into this
    // reply, so it must outlive the loop.
    Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (!reply) return result;
    std::vector<xcb_get_atom_name_cookie_t> names;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const auto* m = it.data;
        result.push_back(Monitor{m->name, {}, m->x, m->y, m->width, m->height, m->primary != 0});
        // All name requests go out before the first reply is awaited, so the names cost about one
        // round trip, not one per monitor.
        names.push_back(xcb_get_atom_name(c, m->name));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        // names[i] belongs to result[i]; a failed lookup leaves that name empty but keeps the
        // monitor.
        Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c, names[i], nullptr));
        if (name)
            result[i].name.assign(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
    }
    return result;
}

std::optional<Monitor> findMonitor(xcb_connection_t* c, xcb_window_t root, std::uint32_t id) {
    for (auto& m : queryMonitors(c, root))
        if (m.id == id) return m;
    return std::nullopt;
}

}  // namespace sv::x11
