/*
 * Builds the display list from RandR monitors, their outputs' EDID and modes, and the records of
 * virtual monitors, and reports how the list changes. Callers of displays() read through query_
 * under queryMutex_, while events_ belongs to the watcher thread once the constructor has started
 * it. The watcher gathers a burst of events, reads the list again, compares it with known_,
 * updates cache_ and then tells the observers. If a connection cannot be made, connected_ stays
 * false, no thread starts and the queries return nothing.
 */
#include "platform/display/XcbDisplayService.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/display/Edid.h"
#include "platform/display/VirtualMonitorRecord.h"

namespace sv::display {

namespace {

// A failed lookup is stored as an empty name, so it is not asked again. The returned reference
// stays valid when more names are added, since map nodes do not move.
const std::string& cachedName(xcb_connection_t* c, xcb_atom_t atom,
                              std::map<xcb_atom_t, std::string>& names) {
    auto it = names.find(atom);
    if (it == names.end()) it = names.emplace(atom, xcb::atomName(c, atom).value_or(std::string())).first;
    return it->second;
}

// Pixels per second divided by pixels per frame, blanking included: 148500000 / (2200 * 1125)
// gives 60. A mode without totals gives 0 instead of a division by zero.
double refreshOf(const xcb_randr_mode_info_t& m) {
    double total = double(m.htotal) * double(m.vtotal);
    return total > 0 ? double(m.dot_clock) / total : 0.0;
}

// Fills in identity, modes and current mode from one output. Whatever cannot be read is left
// unset, and readDisplays() supplies a current mode afterwards if there is still none.
void readOutput(xcb_connection_t* c, xcb_randr_output_t output,
                const xcb_randr_get_screen_resources_current_reply_t* res, xcb_atom_t edidAtom,
                DisplayInfo& info) {
    info.modes.clear();
    auto infoCookie = xcb_randr_get_output_info(c, output, res ? res->config_timestamp : XCB_CURRENT_TIME);
    // Both requests go out before either reply is awaited, which saves a round trip. The length 64
    // counts 32-bit units, so at most 256 bytes are read.
    auto edidCookie = xcb_randr_get_output_property(c, output, edidAtom, XCB_ATOM_ANY, 0, 64, 0, 0);
    xcb::Reply<xcb_randr_get_output_info_reply_t> out(
        xcb_randr_get_output_info_reply(c, infoCookie, nullptr));
    xcb::Reply<xcb_randr_get_output_property_reply_t> edid(
        edidAtom ? xcb_randr_get_output_property_reply(c, edidCookie, nullptr) : nullptr);
    if (edid && edid->format == 8) {
        int length = xcb_randr_get_output_property_data_length(edid.get());
        if (auto id = parseEdidIdentity(
                {xcb_randr_get_output_property_data(edid.get()), std::size_t(std::max(length, 0))})) {
            info.vendorNumber = id->vendor;
            info.modelNumber = id->product;
            info.serialNumber = id->serial;
        }
    }
    // The identity is taken before this return, so it survives when the output info or the
    // resources are missing.
    if (!out || !res) return;
    const xcb_randr_mode_info_t* allModes = xcb_randr_get_screen_resources_current_modes(res);
    int modeCount = xcb_randr_get_screen_resources_current_modes_length(res);
    // An output names its modes by id only; sizes and timings stand in the screen resources. An id
    // not found there gives null and its mode is skipped.
    auto findMode = [&](xcb_randr_mode_t id) -> const xcb_randr_mode_info_t* {
        for (int i = 0; i < modeCount; ++i)
            if (allModes[i].id == id) return &allModes[i];
        return nullptr;
    };
    const xcb_randr_mode_t* ids = xcb_randr_get_output_info_modes(out.get());
    for (int i = 0; i < xcb_randr_get_output_info_modes_length(out.get()); ++i)
        if (auto* m = findMode(ids[i]))
            info.modes.push_back({m->width, m->height, m->width, m->height, refreshOf(*m)});
    // An output without a CRTC shows nothing and so has no current mode.
    if (out->crtc) {
        xcb::Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
            c, xcb_randr_get_crtc_info(c, out->crtc, res->config_timestamp), nullptr));
        if (crtc && crtc->mode)
            if (auto* m = findMode(crtc->mode))
                info.currentMode = DisplayMode{m->width, m->height, m->width, m->height, refreshOf(*m)};
    }
}

// The right and bottom edges are exclusive: an area at x 0 with width 100 covers 0 to 99, and 100
// belongs to its neighbour.
bool covers(const PixelRect& area, int x, int y) {
    return x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height;
}

// Whether the pointer can reach every corner of `r` within `shown`.
bool reachable(const PixelRect& r, const std::vector<PixelRect>& shown) {
    // An empty rectangle has no corner to reach. The others use their last pixel, hence the -1
    // below. The corners may lie in different areas, so a monitor spread over two outputs can
    // still count as reachable.
    if (r.width <= 0 || r.height <= 0) return false;
    const std::pair<int, int> corners[] = {{r.x, r.y},
                                           {r.x + r.width - 1, r.y},
                                           {r.x, r.y + r.height - 1},
                                           {r.x + r.width - 1, r.y + r.height - 1}};
    for (const auto& corner : corners)
        if (std::none_of(shown.begin(), shown.end(),
                         [&](const PixelRect& a) { return covers(a, corner.first, corner.second); }))
            return false;
    return true;
}

// Replaces what readOutput() found with the values of the record, so it has to run after it, and
// after the name and pixel bounds are set. Without a well-formed record `info` stays as it was.
void readVirtualRecord(xcb_connection_t* c, xcb_window_t root, DisplayInfo& info) {
    auto record = xcb::readVirtualMonitorRecord(c, root, info.name);
    if (!record) return;
    int pw = int(record->pointsWide), ph = int(record->pointsHigh);
    double hz = record->refreshMilliHertz / 1000.0;
    info.isVirtual = true;
    info.vendorNumber = record->vendor;
    info.modelNumber = record->product;
    info.serialNumber = record->serial;
    info.modes = {{pw, ph, pw, ph, hz}, {pw, ph, 2 * pw, 2 * ph, hz}};
    // Only the exact doubled size counts as double density: a record of 800x600 points needs
    // bounds of 1600x1200.
    if (info.pixelBounds.width == 2 * pw && info.pixelBounds.height == 2 * ph) info.scale = 2;
    info.currentMode = DisplayMode{info.pointsWide(), info.pointsHigh(), info.pixelBounds.width,
                                   info.pixelBounds.height, hz};
}

}  // namespace

// Makes one entry for each named monitor, in the server's order. It touches no member of the
// class, so both connections can use it, each with its own name cache.
std::vector<DisplayInfo> XcbDisplayService::readDisplays(xcb_connection_t* c, xcb_window_t root,
                                                         std::map<xcb_atom_t, std::string>& names) {
    // The last argument asks for all monitors (0) or just the active ones (1). The three requests
    // are sent together and their replies collected afterwards.
    auto allCookie = xcb_randr_get_monitors(c, root, 0);
    auto activeCookie = xcb_randr_get_monitors(c, root, 1);
    auto resCookie = xcb_randr_get_screen_resources_current(c, root);
    xcb::Reply<xcb_randr_get_monitors_reply_t> all(xcb_randr_get_monitors_reply(c, allCookie, nullptr));
    xcb::Reply<xcb_randr_get_monitors_reply_t> active(xcb_randr_get_monitors_reply(c, activeCookie, nullptr));
    xcb::Reply<xcb_randr_get_screen_resources_current_reply_t> res(
        xcb_randr_get_screen_resources_current_reply(c, resCookie, nullptr));
    std::vector<DisplayInfo> list;
    // Only this reply is indispensable. Without the active list the monitors read as offline and
    // unreachable, and without the resources they lack their outputs' modes.
    if (!all) return list;
    std::vector<xcb_atom_t> activeNames;
    if (active)
        for (auto it = xcb_randr_get_monitors_monitors_iterator(active.get()); it.rem;
             xcb_randr_monitor_info_next(&it))
            activeNames.push_back(it.data->name);
    xcb_atom_t edidAtom = xcb::internAtom(c, "EDID", true);
    // The areas outputs show: the active monitors that have outputs.
    std::vector<PixelRect> shown;
    if (active)
        for (auto it = xcb_randr_get_monitors_monitors_iterator(active.get()); it.rem;
             xcb_randr_monitor_info_next(&it))
            if (xcb_randr_monitor_info_outputs_length(it.data) > 0)
                shown.push_back({it.data->x, it.data->y, it.data->width, it.data->height});
    // Runs parallel to `list`: each monitor that is kept adds one element to both, and the skipped
    // ones add none. The search for the main display below uses an index from one in the other.
    std::vector<bool> hasOutputs;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(all.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        if (m->name == XCB_ATOM_NONE) continue;
        DisplayInfo info;
        info.id = m->name;
        info.name = cachedName(c, m->name, names);
        info.pixelBounds = {m->x, m->y, m->width, m->height};
        info.widthMillimeters = int(m->width_in_millimeters);
        info.heightMillimeters = int(m->height_in_millimeters);
        info.online = std::find(activeNames.begin(), activeNames.end(), m->name) != activeNames.end();
        info.main = m->primary != 0;
        int outputs = xcb_randr_monitor_info_outputs_length(m);
        // A monitor spread over several outputs takes its identity and modes from the first.
        if (outputs > 0) readOutput(c, xcb_randr_monitor_info_outputs(m)[0], res.get(), edidAtom, info);
        // Ours, whether an output shows it or not: the record tells its points.
        readVirtualRecord(c, root, info);
        // Neither a CRTC nor a record told the mode, so the monitor's own size serves, with a rate
        // of 0.
        if (!info.currentMode)
            info.currentMode = DisplayMode{info.pointsWide(), info.pointsHigh(), m->width, m->height, 0.0};
        info.pointerReachable = reachable(info.pixelBounds, shown);
        hasOutputs.push_back(outputs > 0 && !info.isVirtual);
        list.push_back(std::move(info));
    }
    // No primary monitor: the main display is the first one with hardware
    // behind it (X lists monitors made by clients before those of outputs;
    // a virtual display shown by a spare output has none).
    if (std::none_of(list.begin(), list.end(), [](auto& d) { return d.main; }) && !list.empty()) {
        // With {false, true} the second display becomes the main one; with no true at all, the
        // first does.
        auto first = std::find(hasOutputs.begin(), hasOutputs.end(), true);
        list[first == hasOutputs.end() ? 0 : std::size_t(first - hasOutputs.begin())].main = true;
    }
    return list;
}

XcbDisplayService::XcbDisplayService(diagnostics::LogSink& log, std::string displayName) : log_(log) {
    query_ = xcb::connectWithRandr(displayName);
    if (!query_) {
        log_.log("display service unavailable: " + query_.error);
        return;
    }
    events_ = xcb::connectWithRandr(displayName);
    // Lets the destructor wake the watcher, which otherwise sleeps in poll() without a time limit.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!events_ || wakeFd_ < 0) {
        log_.log("display service unavailable: " +
                 (events_.error.empty() ? std::string("no event descriptor") : events_.error));
        return;
    }
    auto* c = events_.get();
    // The server assigns an extension's event numbers, so RandR events are recognised relative to
    // this base.
    randrEventBase_ = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
    std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, events_.root, XCB_CW_EVENT_MASK, &mask);
    xcb_randr_select_input(c, events_.root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_PROPERTY);
    xcb_flush(c);
    // The first list is read after selecting the events, so no change falls between.
    known_ = readDisplays(c, events_.root, eventNames_);
    // No lock is needed for known_ and cache_ here, as the watcher does not run yet.
    cache_ = known_;
    // Set before the thread starts, because watch() clears it when the connection is lost and a
    // later store here could overwrite that.
    connected_ = true;
    watcher_ = std::thread([this] { watch(); });
}

// The thread is joined before the descriptor is closed and the members it uses are destroyed.
// After a failed construction there is no thread to join.
XcbDisplayService::~XcbDisplayService() {
    if (watcher_.joinable()) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
        watcher_.join();
    }
    if (wakeFd_ >= 0) close(wakeFd_);
}

// Asks the server at every call. The separate connection and name cache keep this independent of
// the watcher's reading.
std::vector<DisplayInfo> XcbDisplayService::displays() {
    if (!connected_) return {};
    std::lock_guard lock(queryMutex_);
    return readDisplays(query_.get(), query_.root, queryNames_);
}

// Looks in the cache first, then among the ids known to be missing, and only then asks the server.
// The lock is not held during that request, so the watcher can go on updating the cache.
std::optional<DisplayInfo> XcbDisplayService::cachedDisplay(DisplayId id) {
    if (!connected_) return std::nullopt;
    {
        std::lock_guard lock(cacheMutex_);
        if (auto* d = findDisplay(cache_, id)) return *d;
        if (absent_.count(id)) return std::nullopt;
    }
    auto fresh = display(id);
    if (!fresh) {
        std::lock_guard lock(cacheMutex_);
        // Remembered until refreshAndReport() clears the set, so repeated lookups of an unknown id
        // cost one reading per report.
        absent_.insert(id);
    }
    return fresh;
}

// The cache is renewed before the observers are told, so one that calls cachedDisplay() finds the
// new state. They are called outside cacheMutex_, which that call locks and which is not
// recursive.
void XcbDisplayService::refreshAndReport() {
    auto now = readDisplays(events_.get(), events_.root, eventNames_);
    auto reports = diffDisplays(known_, now);
    known_ = std::move(now);
    {
        std::lock_guard lock(cacheMutex_);
        cache_ = known_;
        absent_.clear();
    }
    for (auto& r : reports) observers_.notify(r.display, r.flags);
}

void XcbDisplayService::watch() {
    auto* c = events_.get();
    for (;;) {
        bool relevant = false;
        // Empties the queue before anything is read, so a burst of events leads to a single new
        // list.
        while (xcb::Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            // The top bit only marks events that another client sent, so it is masked off before
            // comparing.
            int type = event->response_type & 0x7f;
            if (type == XCB_CONFIGURE_NOTIFY) {
                relevant |=
                    reinterpret_cast<xcb_configure_notify_event_t*>(event.get())->window == events_.root;
            } else if (type == randrEventBase_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                       type == randrEventBase_ + XCB_RANDR_NOTIFY) {
                relevant = true;
            }
        }
        // xcb_poll_for_event() returns null both for an empty queue and for a lost connection;
        // this tells them apart.
        if (xcb_connection_has_error(c)) {
            log_.log("display service: the X connection was lost");
            connected_ = false;
            return;
        }
        // Reading the list may queue more events; they are handled next round.
        if (relevant) {
            // Such events already sit in xcb's own queue and not in the socket, so going on to
            // poll() could sleep while they wait.
            refreshAndReport();
            continue;
        }
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // An interrupted wait leaves both `revents` at 0 and simply starts another round.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
    }
}

}  // namespace sv::display
