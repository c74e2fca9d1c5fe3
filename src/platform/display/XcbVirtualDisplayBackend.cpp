/*
 * Creates, resizes and removes virtual monitors on an X server, each with room for its
 * double-density size and, where possible, a spare output to show it. State holds the connection,
 * the live monitors and the record of screen growth, all under one mutex; the handles given to
 * callers share it and find their monitor by its name atom. Creation grows the screen, writes the
 * record, lights an output and sets the monitor, and removal takes the output, monitor, record and
 * room away in that order. Each newly opened connection first clears displays whose owner has
 * ended.
 */
#include "platform/display/XcbVirtualDisplayBackend.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/display/ProcessOwner.h"
#include "platform/display/SpareOutput.h"
#include "platform/display/VirtualMonitorRecord.h"
#include "platform/display/XcbSupport.h"

namespace sv::display {

namespace {

constexpr int maxCoordinate = 32767;  // X coordinates and sizes are 16-bit
// Has the number of X's BadValue error and is also returned when this code itself turns a mode
// down.
constexpr int badValue = 2;

// The names of the two modes a virtual display's output gets.
std::string modeName(const std::string& monitorName, int scale) {
    // removeStaleDisplays() finds the modes of an ended process by building these names again, so
    // they must depend on nothing but the monitor's name and the scale.
    return monitorName + (scale == 2 ? " 2x" : " 1x");
}

// Everything needed to resize or remove one monitor later. removeStaleDisplays() also fills one in
// for a leftover display, so that detachOutput() serves both cases.
struct Live {
    xcb::MonitorGeometry geometry;  // as currently set
    xcb_atom_t recordProperty = XCB_ATOM_NONE;
    std::string name;
    int pointsWide = 0, pointsHigh = 0;
    double refreshRate = 60.0;
    // Screen size before this monitor grew it, and the size it grew it to.
    std::optional<std::pair<int, int>> grewFrom, grewTo;
    // Where an output shows the monitor: the output, its CRTC and the
    // single- and double-density modes made for it.
    xcb_randr_output_t output = XCB_NONE;
    // Set only once the CRTC really shows the monitor, so it also tells detachOutput() whether
    // there is anything to turn off.
    xcb_randr_crtc_t crtc = XCB_NONE;
    xcb_randr_mode_t mode1x = XCB_NONE, mode2x = XCB_NONE;
};

// The part of the screen resources the output search needs.
struct Resources {
    // The spans below point into this reply: they are valid only as long as it lives, and the
    // reply must be checked for null before they are asked for.
    xcb::Reply<xcb_randr_get_screen_resources_current_reply_t> reply;
    std::span<const xcb_randr_output_t> outputs() const {
        return {xcb_randr_get_screen_resources_current_outputs(reply.get()),
                std::size_t(xcb_randr_get_screen_resources_current_outputs_length(reply.get()))};
    }
    std::span<const xcb_randr_mode_info_t> modes() const {
        return {xcb_randr_get_screen_resources_current_modes(reply.get()),
                std::size_t(xcb_randr_get_screen_resources_current_modes_length(reply.get()))};
    }
    // The mode called `name`, or none. Mode names follow the mode infos, in order.
    xcb_randr_mode_t findMode(const std::string& name) const {
        const char* names =
            reinterpret_cast<const char*>(xcb_randr_get_screen_resources_current_names(reply.get()));
        int available = xcb_randr_get_screen_resources_current_names_length(reply.get());
        int offset = 0;
        // The names are packed without separators: "ab" and "cde" stand as "abcde" with lengths 2
        // and 3, so the offset of each is the sum of the lengths before it.
        for (auto& m : modes()) {
            // Stops before a length that would lead past the end of the name data.
            if (offset + m.name_len > available) break;
            if (std::string_view(names + offset, m.name_len) == name) return m.id;
            offset += m.name_len;
        }
        return XCB_NONE;
    }
};

// The reply is null when the request fails, which callers check before using it.
Resources readResources(xcb_connection_t* c, xcb_window_t root) {
    return {xcb::Reply<xcb_randr_get_screen_resources_current_reply_t>(
        xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root),
                                                     nullptr))};
}

// A mode of `width` x `height` pixels at `hz`, with the small blanking that
// outputs without a screen behind them accept.
xcb_randr_mode_info_t modeInfo(int width, int height, double hz) {
    // The callers keep sizes within maxCoordinate, so the largest total, 32767 + 24, still fits
    // the 16-bit fields.
    xcb_randr_mode_info_t m{};
    m.width = std::uint16_t(width);
    m.height = std::uint16_t(height);
    m.hsync_start = std::uint16_t(width + 8);
    m.hsync_end = std::uint16_t(width + 16);
    m.htotal = std::uint16_t(width + 24);
    m.vsync_start = std::uint16_t(height + 1);
    m.vsync_end = std::uint16_t(height + 2);
    m.vtotal = std::uint16_t(height + 3);
    // The clock follows from the totals, so that dividing it by them gives the rate back: 800x600
    // at 60 Hz has totals of 824x603 and a clock of 29812320. A rate of 0 or less counts as 60.
    m.dot_clock = std::uint32_t(std::lround(double(m.htotal) * m.vtotal * (hz > 0 ? hz : 60.0)));
    return m;
}

}  // namespace

// Shared by the backend and its handles. The members that touch the connection or `live` expect
// `mutex` to be held; create(), apply(), release() and deleteAll() take it themselves, so they
// must not be called with it held.
struct XcbVirtualDisplayBackend::State {
    diagnostics::LogSink& log;
    std::string displayName;
    std::mutex mutex;
    xcb::Connection x;
    // The key is the atom of the monitor's name, which is also its display id.
    std::map<xcb_atom_t, Live> live;
    unsigned nextSerial = 1;
    // Taken once, so all records written through this state name the same owner.
    const VirtualMonitorOwner owner = currentProcessOwner();

    State(diagnostics::LogSink& l, std::string name) : log(l), displayName(std::move(name)) {}
    // Runs when the backend and the last handle are gone. The body comes before the members are
    // destroyed, so the connection is still open for the deletions.
    ~State() { deleteAll(); }

    // Under `mutex`: the long-lived connection, opened (again) when needed.
    // Each new connection first removes what killed runs of ours left behind.
    bool ensureConnected(std::string* why) {
        // An open connection ends the call here, so stale displays are looked for once per
        // connection and not at each call.
        if (x && !xcb_connection_has_error(x.get())) return true;
        // Handles made before the loss find no entry in `live` from here on: release() then does
        // nothing and apply() returns badValue.
        if (x) {
            // The server closed the connection; its monitors went with it.
            live.clear();
            log.log("virtual display backend: the X connection was lost");
        }
        x = xcb::connectWithRandr(displayName);
        if (!x && why) *why = x.error;
        if (x) removeStaleDisplays();
        return bool(x);
    }

    // With base "pad" and process 4711 the first candidate is "pad-4711-1"; if that atom exists
    // already, "pad-4711-2" is tried next. The serial goes up with each attempt and is not reset.
    std::string uniqueName(const std::string& base) {
        auto* c = x.get();
        for (;;) {
            std::string candidate =
                base + "-" + std::to_string(getpid()) + "-" + std::to_string(nextSerial++);
            // An atom that exists was named before: its number may be known
            // to someone as a display that once was, so it is never reused.
            if (xcb::internAtom(c, candidate, true) == XCB_ATOM_NONE) return candidate;
        }
    }

    // The pixel size comes from the root window's current geometry, since the setup data stays as
    // it was when the connection opened. The setup is used for the resolution, and for the size
    // only if the geometry request fails.
    void screenSize(int& width, int& height, int& widthMM, int& heightMM) {
        auto* c = x.get();
        xcb::Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, x.root), nullptr));
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
            if (it.data->root == x.root) screen = it.data;
        width = geometry ? geometry->width : screen->width_in_pixels;
        height = geometry ? geometry->height : screen->height_in_pixels;
        // Keep the screen's resolution when its size changes.
        double pxPerMM = screen->width_in_millimeters
                             ? double(screen->width_in_pixels) / screen->width_in_millimeters
                             : 96 / 25.4;
        // A screen that began as 1920 pixels on 508 mm and now has 3840 pixels is reported as 1016
        // mm wide. Without a physical width, 96 dots per inch are assumed.
        widthMM = int(std::lround(width / pxPerMM));
        heightMM = int(std::lround(height / pxPerMM));
    }

    // Scales the millimetres along with the pixels, so the resolution clients compute stays the
    // same. Returns the X error code, or 0.
    int setScreenSize(int width, int height) {
        int w = 0, h = 0, wmm = 0, hmm = 0;
        screenSize(w, h, wmm, hmm);
        double mmPerPx = w ? double(wmm) / w : 25.4 / 96;
        return xcb::checkedError(x.get(), xcb_randr_set_screen_size_checked(
                                              x.get(), x.root, std::uint16_t(width), std::uint16_t(height),
                                              std::uint32_t(std::lround(width * mmPerPx)),
                                              std::uint32_t(std::lround(height * mmPerPx))));
    }

    // The right-most and bottom-most edges any monitor occupies, counting the
    // double-density size of virtual monitors, which may grow into it later.
    std::pair<int, int> occupiedExtent() {
        // A monitor of 800 points at x 1920 counts up to 3520 even while it shows one pixel per
        // point and ends at 2720. Otherwise the next display would be placed where this one has to
        // grow.
        auto* c = x.get();
        xcb::Reply<xcb_randr_get_monitors_reply_t> monitors(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x.root, 0), nullptr));
        int right = 0, bottom = 0;
        if (!monitors) return {right, bottom};
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            int width = it.data->width, height = it.data->height;
            // Monitors of this state are known from `live`; those of other processes are
            // recognised by the record on the root window.
            if (auto found = live.find(it.data->name); found != live.end()) {
                width = 2 * found->second.pointsWide;
                height = 2 * found->second.pointsHigh;
            } else if (auto name = xcb::atomName(c, it.data->name)) {
                if (auto record = xcb::readVirtualMonitorRecord(c, x.root, *name)) {
                    // The larger value wins, so a record cannot make a monitor count as smaller
                    // than it is.
                    width = std::max<int>(width, 2 * int(record->pointsWide));
                    height = std::max<int>(height, 2 * int(record->pointsHigh));
                }
            }
            right = std::max(right, it.data->x + width);
            bottom = std::max(bottom, it.data->y + height);
        }
        return {right, bottom};
    }
    int occupiedRight() { return occupiedExtent().first; }

    // Gives the room a monitor added back, unless someone has changed the
    // screen since or another monitor now lies in it.
    void shrinkScreen(std::pair<int, int> grewFrom, std::pair<int, int> grewTo) {
        int w = 0, h = 0, wmm = 0, hmm = 0;
        screenSize(w, h, wmm, hmm);
        // Used for leftover displays, with the sizes from their record. If one grew the screen
        // from 1920x1080 to 3520x1200, the screen shrinks only while it still measures 3520x1200
        // and no monitor reaches beyond x 1920.
        if (std::pair{w, h} == grewTo && occupiedRight() <= grewFrom.first)
            setScreenSize(grewFrom.first, grewFrom.second);
    }

    // The screen's size before this backend first grew it, and the size it
    // set last; none while it has not grown the screen.
    std::optional<std::pair<int, int>> sizeBeforeGrowth;
    // Has a meaning only while sizeBeforeGrowth holds a value.
    std::pair<int, int> sizeSetLast;

    void grewScreen(std::pair<int, int> from, std::pair<int, int> to) {
        // Later growth keeps the first size, because that is the one giveRoomBack() may finally
        // return to.
        if (!sizeBeforeGrowth) sizeBeforeGrowth = from;
        sizeSetLast = to;
    }
    // After a release: gives back the room that no monitor needs any more, in
    // whatever order the displays go, down to the size before the first
    // growth; nothing once someone else has changed the screen.
    void giveRoomBack() {
        if (!sizeBeforeGrowth) return;
        int w = 0, h = 0, wmm = 0, hmm = 0;
        screenSize(w, h, wmm, hmm);
        // The screen no longer has the size set here last, so someone else resized it. The growth
        // is forgotten and their size stays.
        if (std::pair{w, h} != sizeSetLast) {
            sizeBeforeGrowth.reset();
            return;
        }
        auto [right, bottom] = occupiedExtent();
        // Say 1920x1080 grew to 3520x1200 and then to 5120x1200 for two displays of 800x600
        // points. Releasing the first changes nothing, as the second still ends at 5120; releasing
        // the second as well brings back 1920x1080. The min() keeps this step from ever enlarging
        // the screen.
        std::pair target{std::min(w, std::max(sizeBeforeGrowth->first, right)),
                         std::min(h, std::max(sizeBeforeGrowth->second, bottom))};
        if (target != std::pair{w, h} && setScreenSize(target.first, target.second) == 0)
            sizeSetLast = target;
        // All room is given back, so the next growth notes its starting size afresh.
        if (sizeSetLast == *sizeBeforeGrowth) sizeBeforeGrowth.reset();
    }

    bool attachOutput(Live& monitor, int x0, std::string& why);
    void detachOutput(Live& monitor);
    void removeStaleDisplays();
    VirtualMonitorResult create(const std::shared_ptr<State>& self, const VirtualMonitorSpec& spec);
    int apply(xcb_atom_t id, int pixelWidth, int pixelHeight);
    void release(xcb_atom_t id);
    void deleteLocked(xcb_atom_t id, Live& monitor);
    void deleteAll() {
        std::lock_guard lock(mutex);
        // Without a working connection there is no request to make.
        if (!x || xcb_connection_has_error(x.get())) return;
        // deleteLocked() leaves the map alone, so the loop's iterator stays valid; the entries go
        // together afterwards.
        for (auto& [id, monitor] : live) deleteLocked(id, monitor);
        live.clear();
    }
};

namespace {

// The caller's handle for one monitor. The sizes in points and the rate are fixed here, while the
// current geometry is looked up in the shared state, since shutdown() or a lost connection can
// remove the monitor before the handle goes.
class XcbVirtualMonitor final : public VirtualMonitor {
  public:
    XcbVirtualMonitor(std::shared_ptr<XcbVirtualDisplayBackend::State> state, DisplayId id, std::string name,
                      int pw, int ph, double hz, bool shown)
        : state_(std::move(state)),
          id_(id),
          name_(std::move(name)),
          pw_(pw),
          ph_(ph),
          hz_(hz),
          shown_(shown) {}
    // Does nothing if the monitor has already left `live`, for example after shutdown().
    ~XcbVirtualMonitor() override { state_->release(id_); }

    DisplayId displayID() const override { return id_; }
    const std::string& name() const override { return name_; }
    bool takesPointerInput() const override { return shown_; }
    std::vector<DisplayMode> modes() override {
        return {{pw_, ph_, pw_, ph_, hz_}, {pw_, ph_, 2 * pw_, 2 * ph_, hz_}};
    }
    std::optional<DisplayMode> currentMode() override {
        std::lock_guard lock(state_->mutex);
        auto it = state_->live.find(id_);
        // The monitor is gone although the handle remains, so there is no current mode.
        if (it == state_->live.end()) return std::nullopt;
        auto& g = it->second.geometry;
        // With 800 points, a geometry 1600 pixels wide gives scale 2 and again 800 points.
        int scale = g.width == 2 * pw_ ? 2 : 1;
        return DisplayMode{g.width / scale, g.height / scale, g.width, g.height, hz_};
    }
    int applyMode(const DisplayMode& mode) override {
        auto offered = modes();
        // State::apply() depends on this filter, as it takes each width other than the doubled one
        // to mean the single-density mode.
        if (std::find(offered.begin(), offered.end(), mode) == offered.end()) return badValue;
        return state_->apply(id_, mode.pixelWidth, mode.pixelHeight);
    }

  private:
    std::shared_ptr<XcbVirtualDisplayBackend::State> state_;
    DisplayId id_;
    std::string name_;
    int pw_, ph_;
    double hz_;
    bool shown_;
};

// Points `crtc` at `output` in `mode` at (x, y); mode none turns it off.
bool setCrtc(xcb_connection_t* c, xcb_randr_crtc_t crtc, xcb_timestamp_t configTime, int x, int y,
             xcb_randr_mode_t mode, xcb_randr_output_t output) {
    // A reply alone does not mean success: the server can answer and still refuse, for instance
    // over an outdated configuration time, so the status is checked too. With no mode the output
    // count is 0 and `output` is not used.
    xcb::Reply<xcb_randr_set_crtc_config_reply_t> reply(xcb_randr_set_crtc_config_reply(
        c,
        xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, configTime, std::int16_t(x), std::int16_t(y),
                                  mode, XCB_RANDR_ROTATION_ROTATE_0, mode ? 1 : 0, &output),
        nullptr));
    return reply && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
}

// Whether `output` has the property `property` with any value.
bool hasOutputProperty(xcb_connection_t* c, xcb_randr_output_t output, xcb_atom_t property) {
    if (property == XCB_ATOM_NONE) return false;
    xcb::Reply<xcb_randr_get_output_property_reply_t> reply(xcb_randr_get_output_property_reply(
        c, xcb_randr_get_output_property(c, output, property, XCB_ATOM_ANY, 0, 1, false, false), nullptr));
    // Only one unit is requested, as the content does not matter. A property that does not exist
    // comes back with type none, and an empty one has neither items nor bytes left.
    return reply && reply->type != XCB_ATOM_NONE && (reply->num_items > 0 || reply->bytes_after > 0);
}

constexpr std::uint32_t spareOutputMarkValue = 1;

bool hasSpareOutputMark(xcb_connection_t* c, xcb_randr_output_t output, xcb_atom_t mark) {
    if (mark == XCB_ATOM_NONE) return false;
    xcb::Reply<xcb_randr_get_output_property_reply_t> reply(xcb_randr_get_output_property_reply(
        c, xcb_randr_get_output_property(c, output, mark, XCB_ATOM_CARDINAL, 0, 1, false, false), nullptr));
    // Stricter than hasOutputProperty(): exactly one 32-bit number with the expected value counts,
    // so a property of the same name with other content is not taken for the mark.
    return reply && reply->format == 32 && reply->num_items == 1 && reply->bytes_after == 0 &&
           *reinterpret_cast<const std::uint32_t*>(xcb_randr_get_output_property_data(reply.get())) ==
               spareOutputMarkValue;
}

// Leaves the mark on an output that shows a virtual display, so that it is
// known as ours once released, whatever its driver reports it as then. A
// server that refuses the property only loses that.
void markSpareOutput(xcb_connection_t* c, xcb_randr_output_t output) {
    // Here the atom is created if need be, whereas findSpareOutput() only looks for an existing
    // one.
    xcb_atom_t mark = xcb::internAtom(c, spareOutputMark, false);
    if (mark == XCB_ATOM_NONE) return;
    xcb::checkedError(
        c, xcb_randr_change_output_property_checked(c, output, mark, XCB_ATOM_CARDINAL, 32,
                                                    XCB_PROP_MODE_REPLACE, 1, &spareOutputMarkValue));
}

// The output a virtual display may take, and the free CRTC it would use.
std::optional<std::pair<xcb_randr_output_t, xcb_randr_crtc_t>> findSpareOutput(xcb_connection_t* c,
                                                                               const Resources& res) {
    // Describes each output for chooseSpareOutput(), which makes the choice without any X request,
    // and notes the CRTC each one could use.
    auto timestamp = res.reply->config_timestamp;
    // Atoms that do not exist yet are on no output.
    xcb_atom_t edid = xcb::internAtom(c, "EDID", true), oldEdid = xcb::internAtom(c, "EDID_DATA", true);
    xcb_atom_t mark = xcb::internAtom(c, spareOutputMark, true);
    std::vector<OutputDescription> described;
    std::vector<xcb_randr_crtc_t> freeCrtcs;
    for (auto output : res.outputs()) {
        // Both lists grow before any `continue`, so the index chosen at the end fits `described`,
        // `freeCrtcs` and the server's outputs alike. An output whose info cannot be read keeps
        // freeCrtc false and is turned down.
        described.emplace_back();
        freeCrtcs.push_back(XCB_NONE);
        xcb::Reply<xcb_randr_get_output_info_reply_t> info(
            xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, timestamp), nullptr));
        if (!info) continue;
        auto& d = described.back();
        d.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                      std::size_t(xcb_randr_get_output_info_name_length(info.get())));
        d.connection = info->connection == XCB_RANDR_CONNECTION_CONNECTED ? OutputConnection::connected
                       : info->connection == XCB_RANDR_CONNECTION_DISCONNECTED
                           ? OutputConnection::disconnected
                           : OutputConnection::unknown;
        d.lit = info->crtc != XCB_NONE;
        d.preferredModes = info->num_preferred;
        d.reportsSize = info->mm_width != 0 || info->mm_height != 0;
        // A lit output, like one without a free CRTC below, is refused whatever else is known
        // about it, so the remaining requests are spared.
        if (d.lit) continue;
        auto* crtcs = xcb_randr_get_output_info_crtcs(info.get());
        // Ends at the first free CRTC, as freeCrtcs.back() is then no longer XCB_NONE.
        for (int i = 0; i < xcb_randr_get_output_info_crtcs_length(info.get()) && !freeCrtcs.back(); ++i) {
            xcb::Reply<xcb_randr_get_crtc_info_reply_t> ci(
                xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtcs[i], timestamp), nullptr));
            // Free means that it shows no mode and drives no output.
            if (ci && ci->mode == XCB_NONE && ci->num_outputs == 0) freeCrtcs.back() = crtcs[i];
        }
        d.freeCrtc = freeCrtcs.back() != XCB_NONE;
        if (!d.freeCrtc) continue;
        d.hasEdid = hasOutputProperty(c, output, edid) || hasOutputProperty(c, output, oldEdid);
        d.usedByUs = hasSpareOutputMark(c, output, mark);
    }
    auto chosen = chooseSpareOutput(described);
    if (!chosen) return std::nullopt;
    return std::pair{res.outputs()[*chosen], freeCrtcs[*chosen]};
}

}  // namespace

// Tries to show the monitor on a spare output at (x0, 0). On success output, CRTC and both modes
// are filled in; on failure all four are XCB_NONE, `why` gives the reason, and create() goes on
// with a monitor that has no output.
bool XcbVirtualDisplayBackend::State::attachOutput(Live& monitor, int x0, std::string& why) {
    auto* c = x.get();
    auto res = readResources(c, x.root);
    if (!res.reply) {
        why = "no screen resources";
        return false;
    }
    auto choice = findSpareOutput(c, res);
    if (!choice) {
        why = "no spare output with a free CRTC";
        return false;
    }
    auto [output, crtc] = *choice;
    // Both modes are made in advance, so that apply() only has to switch between them. 800x600
    // points give one mode of 800x600 pixels and one of 1600x1200.
    auto makeMode = [&](int scale) -> xcb_randr_mode_t {
        std::string name = modeName(monitor.name, scale);
        auto info = modeInfo(scale * monitor.pointsWide, scale * monitor.pointsHigh, monitor.refreshRate);
        info.name_len = std::uint16_t(name.size());
        xcb::Reply<xcb_randr_create_mode_reply_t> made(xcb_randr_create_mode_reply(
            c, xcb_randr_create_mode(c, x.root, info, std::uint32_t(name.size()), name.c_str()), nullptr));
        return made ? made->mode : xcb_randr_mode_t(XCB_NONE);
    };
    // Noted before the modes are made, so that detachOutput() can undo a start that fails halfway.
    monitor.output = output;
    monitor.mode1x = makeMode(1);
    monitor.mode2x = makeMode(2);
    // The steps stop at the first failure. An output has to be given a mode before a CRTC can show
    // it there.
    bool added = monitor.mode1x && monitor.mode2x &&
                 xcb::checkedError(c, xcb_randr_add_output_mode_checked(c, output, monitor.mode1x)) == 0 &&
                 xcb::checkedError(c, xcb_randr_add_output_mode_checked(c, output, monitor.mode2x)) == 0;
    // Starts in single density, matching the geometry that create() then gives the monitor.
    if (added && setCrtc(c, crtc, res.reply->config_timestamp, x0, 0, monitor.mode1x, output)) {
        monitor.crtc = crtc;
        markSpareOutput(c, output);
        return true;
    }
    why = added ? "the output refused the mode" : "the X server refused the modes";
    // Cleans up whatever exists by now, be it a single mode or two modes already added to the
    // output, and resets the fields.
    detachOutput(monitor);
    return false;
}

// Undoes attachOutput() from any stage, as it skips what is unset. The CRTC is turned off first
// and each mode is taken from the output before it is destroyed, because a mode still in use
// cannot be destroyed. Clearing the fields makes a second call harmless.
void XcbVirtualDisplayBackend::State::detachOutput(Live& monitor) {
    auto* c = x.get();
    if (monitor.crtc) {
        // The configuration time is read anew, since the server refuses a CRTC change based on an
        // old one.
        auto res = readResources(c, x.root);
        setCrtc(c, monitor.crtc, res.reply ? res.reply->config_timestamp : XCB_CURRENT_TIME, 0, 0, XCB_NONE,
                XCB_NONE);
    }
    for (auto mode : {monitor.mode1x, monitor.mode2x}) {
        if (!mode) continue;
        if (monitor.output)
            xcb::checkedError(c, xcb_randr_delete_output_mode_checked(c, monitor.output, mode));
        xcb::checkedError(c, xcb_randr_destroy_mode_checked(c, mode));
    }
    monitor.output = XCB_NONE;
    monitor.crtc = XCB_NONE;
    monitor.mode1x = monitor.mode2x = XCB_NONE;
}

// Goes by the records on the root window, not by the monitors, so a record whose monitor has
// already vanished is removed as well. The caller holds `mutex` and has just opened the
// connection.
void XcbVirtualDisplayBackend::State::removeStaleDisplays() {
    auto* c = x.get();
    // Keeps other clients from changing monitors, properties or the screen size between the
    // reading and the removal.
    xcb::ServerGrab grab(c);
    // Every record on the root window, with the monitor it names if that still exists.
    xcb::Reply<xcb_list_properties_reply_t> properties(
        xcb_list_properties_reply(c, xcb_list_properties(c, x.root), nullptr));
    if (!properties) return;
    xcb::Reply<xcb_randr_get_monitors_reply_t> monitors(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x.root, 0), nullptr));
    struct Stale {
        std::string name;
        xcb_atom_t property = XCB_ATOM_NONE;
        VirtualMonitorRecord record;
        std::optional<xcb::MonitorGeometry> monitor;
    };
    std::vector<Stale> stale;
    const std::string prefix = VirtualMonitorRecord::propertyPrefix;
    auto* atoms = xcb_list_properties_atoms(properties.get());
    for (int i = 0; i < xcb_list_properties_atoms_length(properties.get()); ++i) {
        auto propertyName = xcb::atomName(c, atoms[i]);
        // Searching backwards from position 0 can match only at the start, so this is a plain
        // prefix test.
        if (!propertyName || propertyName->rfind(prefix, 0) != 0) continue;
        auto record = xcb::readVirtualMonitorRecord(c, x.root, atoms[i]);
        // Only this user's, and only where the owner is known to have ended:
        // the displays of another running copy are never touched.
        if (!record || record->owner.uid != owner.uid || ownerState(record->owner) != OwnerState::gone)
            continue;
        // The property is named after its monitor, so what follows the prefix is the monitor's
        // name.
        Stale s{propertyName->substr(prefix.size()), atoms[i], *record, std::nullopt};
        // No such atom means that no monitor has this name; then only the modes and the record
        // remain to be removed.
        xcb_atom_t monitorAtom = xcb::internAtom(c, s.name, true);
        if (monitors && monitorAtom)
            for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                 xcb_randr_monitor_info_next(&it))
                if (it.data->name == monitorAtom) {
                    auto* outs = xcb_randr_monitor_info_outputs(it.data);
                    // The two zeros stand for the millimetres, which the removal does not need: it
                    // uses the name, the position and the outputs.
                    s.monitor =
                        xcb::MonitorGeometry{monitorAtom,
                                             it.data->x,
                                             it.data->y,
                                             it.data->width,
                                             it.data->height,
                                             0,
                                             0,
                                             {outs, outs + xcb_randr_monitor_info_outputs_length(it.data)}};
                }
        stale.push_back(std::move(s));
    }
    // Right-most first, so that each gives its room back in the order it was taken.
    std::sort(stale.begin(), stale.end(), [](const Stale& a, const Stale& b) {
        // If A grew the screen from 1920 to 3520 and B from 3520 to 5120, B has to go first: the
        // screen returns to 3520, which is just what A's record expects. The other way round A
        // would find 5120 and leave the size alone. Entries without a monitor sort as x -1.
        return (a.monitor ? a.monitor->x : -1) > (b.monitor ? b.monitor->x : -1);
    });
    for (auto& s : stale) {
        // The output, CRTC and modes it was shown with, found by the modes' names.
        auto res = readResources(c, x.root);
        // `res` is read again in each round, because removing the previous display changed the
        // CRTCs and modes.
        Live leftover;
        leftover.name = s.name;
        if (res.reply) {
            leftover.mode1x = res.findMode(modeName(s.name, 1));
            leftover.mode2x = res.findMode(modeName(s.name, 2));
            // create() gives a monitor at most one output, so one with several was not left in the
            // state it made.
            if (s.monitor && s.monitor->outputs.size() == 1) leftover.output = s.monitor->outputs[0];
            if (leftover.output) {
                xcb::Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
                    c, xcb_randr_get_output_info(c, leftover.output, res.reply->config_timestamp), nullptr));
                // May be none if the output is no longer lit; then detachOutput() removes just the
                // modes.
                if (info) leftover.crtc = info->crtc;
            }
        }
        detachOutput(leftover);
        if (s.monitor) xcb::checkedError(c, xcb_randr_delete_monitor_checked(c, x.root, s.monitor->name));
        // Comes after the monitor's deletion: if this run is cut off in between, the record is
        // still there for the next one to find.
        xcb_delete_property(c, x.root, s.property);
        // Comes last, because shrinkScreen() measures the remaining monitors and the removed one
        // must no longer count.
        if (s.record.grewScreen())
            shrinkScreen({int(s.record.grewFromWidth), int(s.record.grewFromHeight)},
                         {int(s.record.grewToWidth), int(s.record.grewToHeight)});
        log.log("removed virtual display " + s.name + " left behind by process " +
                std::to_string(s.record.owner.pid));
    }
}

// Works from the least visible step to the most visible: room on the screen, then the record, the
// output, and finally the monitor. A failure at the record or the monitor undoes the earlier
// steps, while a missing output is only logged. `self` is the pointer to this same state that the
// handle keeps.
VirtualMonitorResult XcbVirtualDisplayBackend::State::create(const std::shared_ptr<State>& self,
                                                             const VirtualMonitorSpec& spec) {
    std::lock_guard lock(mutex);
    std::string why;
    if (!ensureConnected(&why)) return {nullptr, why};
    // Doubled in 64 bits, so a huge size cannot overflow before it is compared. The largest side
    // accepted is 16383 points, or 32766 pixels.
    if (spec.pointsWide <= 0 || spec.pointsHigh <= 0 || 2 * std::int64_t(spec.pointsWide) > maxCoordinate ||
        2 * std::int64_t(spec.pointsHigh) > maxCoordinate)
        return {nullptr,
                "invalid size " + std::to_string(spec.pointsWide) + "x" + std::to_string(spec.pointsHigh)};
    auto* c = x.get();
    std::string name = uniqueName(spec.name);
    xcb_atom_t atom = xcb::internAtom(c, name, false);
    xcb_atom_t property = xcb::internAtom(c, VirtualMonitorRecord::propertyName(name), false);
    if (!atom || !property) return {nullptr, "cannot name the monitor"};

    // Held from measuring the screen until the monitor is set, so no other client can take the
    // same place in the meantime.
    xcb::ServerGrab grab(c);
    int screenW = 0, screenH = 0, mmW = 0, mmH = 0;
    screenSize(screenW, screenH, mmW, mmH);
    int x0 = occupiedRight();
    // On a 1920x1080 screen filled by one monitor, a display of 800x600 points goes to x 1920 and
    // needs 1920 + 1600 = 3520 by max(1080, 1200) = 1200 pixels.
    int needW = std::max(screenW, x0 + 2 * spec.pointsWide), needH = std::max(screenH, 2 * spec.pointsHigh);
    xcb::Reply<xcb_randr_get_screen_size_range_reply_t> range(
        xcb_randr_get_screen_size_range_reply(c, xcb_randr_get_screen_size_range(c, x.root), nullptr));
    // If the server does not tell its limits, the present size is taken as the maximum and the
    // screen is not grown.
    int maxW = range ? range->max_width : screenW, maxH = range ? range->max_height : screenH;
    std::string size = std::to_string(2 * spec.pointsWide) + "x" + std::to_string(2 * spec.pointsHigh);
    if (needW > std::min(maxW, maxCoordinate) || needH > std::min(maxH, maxCoordinate))
        return {nullptr, "a display of " + size +
                             " pixels does not fit beside the others (the X screen can grow to " +
                             std::to_string(maxW) + "x" + std::to_string(maxH) + ")"};

    Live monitor;
    monitor.name = name;
    monitor.pointsWide = spec.pointsWide;
    monitor.pointsHigh = spec.pointsHigh;
    monitor.refreshRate = spec.refreshRate;
    if (needW > screenW || needH > screenH) {
        if (int error = setScreenSize(needW, needH))
            return {nullptr, "the X screen cannot grow to " + std::to_string(needW) + "x" +
                                 std::to_string(needH) + " (error " + std::to_string(error) + ")"};
        // Set only when the screen really grew. Otherwise the four sizes in the record stay 0,
        // which its grewScreen() reads as no growth.
        monitor.grewFrom = std::pair{screenW, screenH};
        monitor.grewTo = std::pair{needW, needH};
        grewScreen(*monitor.grewFrom, *monitor.grewTo);
    }
    VirtualMonitorRecord record;
    record.pointsWide = std::uint32_t(spec.pointsWide);
    record.pointsHigh = std::uint32_t(spec.pointsHigh);
    record.vendor = spec.vendor;
    record.product = spec.product;
    record.serial = spec.serial;
    // 59.94 Hz is stored as 59940. The clamp to 1000 Hz matches the record's maxRefreshMilliHertz.
    record.refreshMilliHertz = std::uint32_t(std::lround(std::clamp(spec.refreshRate, 0.0, 1000.0) * 1000));
    record.owner = owner;
    if (monitor.grewFrom) {
        record.grewFromWidth = std::uint32_t(monitor.grewFrom->first);
        record.grewFromHeight = std::uint32_t(monitor.grewFrom->second);
        record.grewToWidth = std::uint32_t(monitor.grewTo->first);
        record.grewToHeight = std::uint32_t(monitor.grewTo->second);
    }
    auto words = record.encode();
    // Written ahead of the monitor, so a client that learns of the monitor can already read its
    // record. An error here skips the output and the monitor and leads to the clean-up below.
    int error = xcb::checkedError(
        c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, x.root, property, XCB_ATOM_CARDINAL, 32,
                                       std::uint32_t(words.size()), words.data()));
    // Shown by an output where the server has one to spare, so that the
    // pointer can enter it; else a monitor alone, which the pointer cannot.
    std::string noOutput;
    if (!error && !attachOutput(monitor, x0, noOutput))
        log.log("virtual display " + name + " has no output (" + noOutput +
                "): the pointer cannot enter it, so touch and pointer input are refused there");
    monitor.geometry = {
        atom, x0, 0, spec.pointsWide, spec.pointsHigh, spec.widthMillimeters, spec.heightMillimeters, {}};
    // Naming the output ties the monitor to it; an empty list makes a monitor that no output
    // shows.
    if (monitor.output) monitor.geometry.outputs = {monitor.output};
    if (!error) error = xcb::checkedError(c, xcb::setMonitorChecked(c, x.root, monitor.geometry));
    if (error) {
        // Does nothing when no output was attached. It runs before the room is given back, so that
        // no CRTC still shows the area that goes.
        detachOutput(monitor);
        xcb_delete_property(c, x.root, property);
        if (monitor.grewFrom) giveRoomBack();
        return {nullptr, "the X server refused the monitor (error " + std::to_string(error) + ")"};
    }
    monitor.recordProperty = property;
    bool shown = monitor.output != XCB_NONE;
    // Entered only after everything succeeded, so `live` holds just monitors that the server
    // accepted.
    live.emplace(atom, monitor);
    // The handle keeps this state, and so the connection, alive: a monitor
    // released after the backend is still deleted.
    return {std::make_unique<XcbVirtualMonitor>(self, atom, name, spec.pointsWide, spec.pointsHigh,
                                                spec.refreshRate, shown),
            {}};
}

// Switches a live monitor between its two sizes at the same position. No room has to be made,
// since create() reserved the doubled size.
int XcbVirtualDisplayBackend::State::apply(xcb_atom_t id, int pixelWidth, int pixelHeight) {
    std::lock_guard lock(mutex);
    auto it = live.find(id);
    if (it == live.end() || !x || xcb_connection_has_error(x.get())) return badValue;
    auto* c = x.get();
    auto& monitor = it->second;
    auto& g = monitor.geometry;
    // Already in this mode, so other clients see no needless change.
    if (g.width == pixelWidth && g.height == pixelHeight) return 0;
    xcb::ServerGrab grab(c);
    if (monitor.crtc) {
        // The output shows the other mode; the monitor follows its CRTC.
        auto mode = pixelWidth == 2 * monitor.pointsWide ? monitor.mode2x : monitor.mode1x;
        auto res = readResources(c, x.root);
        // A refusal ends the call before the monitor has been touched.
        if (!res.reply ||
            !setCrtc(c, monitor.crtc, res.reply->config_timestamp, g.x, g.y, mode, monitor.output))
            return badValue;
    }
    // Replacing a monitor in place is refused by some servers, so the old one
    // goes and the new one comes within one grab: other clients see one change.
    xcb_randr_delete_monitor(c, x.root, id);
    auto next = g;
    next.width = pixelWidth;
    next.height = pixelHeight;
    // `g` keeps the old geometry until the server has accepted the new one, so it can be set again
    // if this fails.
    int error = xcb::checkedError(c, xcb::setMonitorChecked(c, x.root, next));
    if (error) {
        xcb::checkedError(c, xcb::setMonitorChecked(c, x.root, g));
        return error;
    }
    g = next;
    return 0;
}

// Removes one monitor from the server. The caller holds `mutex`, has checked the connection and
// takes the entry out of `live` itself.
void XcbVirtualDisplayBackend::State::deleteLocked(xcb_atom_t id, Live& monitor) {
    auto* c = x.get();
    xcb::ServerGrab grab(c);
    // The output first: an output still lit after its monitor went would
    // get a monitor of its own from the server.
    detachOutput(monitor);
    xcb::checkedError(c, xcb_randr_delete_monitor_checked(c, x.root, id));
    // The record follows its monitor, so no client sees the monitor without it.
    if (monitor.recordProperty) xcb_delete_property(c, x.root, monitor.recordProperty);
    // Only now is the monitor absent from the server's list, so that its area no longer counts as
    // occupied.
    giveRoomBack();
    xcb_flush(c);
}

void XcbVirtualDisplayBackend::State::release(xcb_atom_t id) {
    std::lock_guard lock(mutex);
    auto it = live.find(id);
    // After shutdown() or a lost connection the entry is already gone and the handle has nothing
    // left to remove.
    if (it == live.end()) return;
    // On a broken connection only the entry is dropped, as the server removes a closed client's
    // monitors.
    if (x && !xcb_connection_has_error(x.get())) deleteLocked(id, it->second);
    live.erase(it);
}

XcbVirtualDisplayBackend::XcbVirtualDisplayBackend(diagnostics::LogSink& log, std::string displayName)
    : state_(std::make_shared<State>(log, std::move(displayName))) {}

// Displays are removed here even if callers still hold handles; those keep the state alive but
// find no monitor in it.
XcbVirtualDisplayBackend::~XcbVirtualDisplayBackend() {
    shutdown();
}

// The connection stays open, so this can be called again, and create() still works afterwards.
void XcbVirtualDisplayBackend::shutdown() {
    state_->deleteAll();
}

// Opens the connection if there is none, so a call can wait for the X server and remove stale
// displays along the way.
bool XcbVirtualDisplayBackend::isAvailable() {
    std::lock_guard lock(state_->mutex);
    return state_->ensureConnected(nullptr);
}

void XcbVirtualDisplayBackend::removeStaleDisplays() {
    std::lock_guard lock(state_->mutex);
    // The removal itself happens while the connection is being opened, so with one already open
    // this call changes nothing.
    state_->ensureConnected(nullptr);
}

VirtualMonitorResult XcbVirtualDisplayBackend::create(const VirtualMonitorSpec& spec) {
    // Takes no lock here, because State::create() locks the mutex itself.
    return state_->create(state_, spec);
}

}  // namespace sv::display
