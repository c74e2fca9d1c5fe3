#include "platform/display/XcbVirtualDisplayBackend.h"

#include "platform/display/VirtualMonitorRecord.h"
#include "platform/display/XcbSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace sv::display {

namespace {

constexpr int maxCoordinate = 32767;  // X coordinates and sizes are 16-bit
constexpr int badValue = 2;

struct Live {
    xcb::MonitorGeometry geometry;  // as currently set
    xcb_atom_t recordProperty = XCB_ATOM_NONE;
    int pointsWide = 0, pointsHigh = 0;
    double refreshRate = 60.0;
    // Screen size before this monitor grew it, and the size it grew it to.
    std::optional<std::pair<int, int>> grewFrom, grewTo;
};

}  // namespace

struct XcbVirtualDisplayBackend::State {
    diagnostics::LogSink& log;
    std::string displayName;
    std::mutex mutex;
    xcb::Connection x;
    std::map<xcb_atom_t, Live> live;
    unsigned nextSerial = 1;

    State(diagnostics::LogSink& l, std::string name) : log(l), displayName(std::move(name)) {}
    ~State() { deleteAll(); }

    // Under `mutex`: the long-lived connection, opened (again) when needed.
    bool ensureConnected(std::string* why) {
        if (x && !xcb_connection_has_error(x.get())) return true;
        if (x) {
            // The server closed the connection; its monitors went with it.
            live.clear();
            log.log("virtual display backend: the X connection was lost");
        }
        x = xcb::connectWithRandr(displayName);
        if (!x && why) *why = x.error;
        return bool(x);
    }

    std::string uniqueName(const std::string& base) {
        auto* c = x.get();
        for (;;) {
            std::string candidate = base + "-" + std::to_string(getpid()) + "-" + std::to_string(nextSerial++);
            // An atom that exists was named before: its number may be known
            // to someone as a display that once was, so it is never reused.
            if (xcb::internAtom(c, candidate, true) == XCB_ATOM_NONE) return candidate;
        }
    }

    void screenSize(int& width, int& height, int& widthMM, int& heightMM) {
        auto* c = x.get();
        xcb::Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, x.root), nullptr));
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
            if (it.data->root == x.root) screen = it.data;
        width = geometry ? geometry->width : screen->width_in_pixels;
        height = geometry ? geometry->height : screen->height_in_pixels;
        // Keep the screen's resolution when its size changes.
        double pxPerMM = screen->width_in_millimeters ? double(screen->width_in_pixels) / screen->width_in_millimeters : 96 / 25.4;
        widthMM = int(std::lround(width / pxPerMM));
        heightMM = int(std::lround(height / pxPerMM));
    }

    int setScreenSize(int width, int height) {
        int w = 0, h = 0, wmm = 0, hmm = 0;
        screenSize(w, h, wmm, hmm);
        double mmPerPx = w ? double(wmm) / w : 25.4 / 96;
        return xcb::checkedError(x.get(), xcb_randr_set_screen_size_checked(
                                              x.get(), x.root, std::uint16_t(width), std::uint16_t(height),
                                              std::uint32_t(std::lround(width * mmPerPx)),
                                              std::uint32_t(std::lround(height * mmPerPx))));
    }

    // The right-most edge any monitor occupies, counting the double-density
    // size of virtual monitors, which may grow into it later.
    int occupiedRight() {
        auto* c = x.get();
        xcb::Reply<xcb_randr_get_monitors_reply_t> monitors(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x.root, 0), nullptr));
        int right = 0;
        if (!monitors) return right;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
            int width = it.data->width;
            if (auto found = live.find(it.data->name); found != live.end()) width = 2 * found->second.pointsWide;
            else if (xcb_randr_monitor_info_outputs_length(it.data) == 0)
                if (auto name = xcb::atomName(c, it.data->name))
                    if (auto prop = xcb::internAtom(c, VirtualMonitorRecord::propertyName(*name), true)) {
                        xcb::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                            c, xcb_get_property(c, 0, x.root, prop, XCB_ATOM_CARDINAL, 0, 16), nullptr));
                        if (reply && reply->format == 32) {
                            auto* words = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
                            if (auto r = VirtualMonitorRecord::decode(
                                    {words, std::size_t(xcb_get_property_value_length(reply.get()) / 4)}))
                                width = std::max<int>(width, 2 * int(r->pointsWide));
                        }
                    }
            right = std::max(right, it.data->x + width);
        }
        return right;
    }

    VirtualMonitorResult create(const std::shared_ptr<State>& self, const VirtualMonitorSpec& spec);
    int apply(xcb_atom_t id, int pixelWidth, int pixelHeight);
    void release(xcb_atom_t id);
    void deleteLocked(xcb_atom_t id, Live& monitor);
    void deleteAll() {
        std::lock_guard lock(mutex);
        if (!x || xcb_connection_has_error(x.get())) return;
        for (auto& [id, monitor] : live) deleteLocked(id, monitor);
        live.clear();
    }
};

namespace {

class XcbVirtualMonitor final : public VirtualMonitor {
public:
    XcbVirtualMonitor(std::shared_ptr<XcbVirtualDisplayBackend::State> state, DisplayId id, std::string name, int pw,
                      int ph, double hz)
        : state_(std::move(state)), id_(id), name_(std::move(name)), pw_(pw), ph_(ph), hz_(hz) {}
    ~XcbVirtualMonitor() override { state_->release(id_); }

    DisplayId displayID() const override { return id_; }
    const std::string& name() const override { return name_; }
    std::vector<DisplayMode> modes() override { return {{pw_, ph_, pw_, ph_, hz_}, {pw_, ph_, 2 * pw_, 2 * ph_, hz_}}; }
    std::optional<DisplayMode> currentMode() override {
        std::lock_guard lock(state_->mutex);
        auto it = state_->live.find(id_);
        if (it == state_->live.end()) return std::nullopt;
        auto& g = it->second.geometry;
        int scale = g.width == 2 * pw_ ? 2 : 1;
        return DisplayMode{g.width / scale, g.height / scale, g.width, g.height, hz_};
    }
    int applyMode(const DisplayMode& mode) override {
        auto offered = modes();
        if (std::find(offered.begin(), offered.end(), mode) == offered.end()) return badValue;
        return state_->apply(id_, mode.pixelWidth, mode.pixelHeight);
    }

private:
    std::shared_ptr<XcbVirtualDisplayBackend::State> state_;
    DisplayId id_;
    std::string name_;
    int pw_, ph_;
    double hz_;
};

}  // namespace

VirtualMonitorResult XcbVirtualDisplayBackend::State::create(const std::shared_ptr<State>& self,
                                                             const VirtualMonitorSpec& spec) {
    std::lock_guard lock(mutex);
    std::string why;
    if (!ensureConnected(&why)) return {nullptr, why};
    if (spec.pointsWide <= 0 || spec.pointsHigh <= 0 || 2 * std::int64_t(spec.pointsWide) > maxCoordinate ||
        2 * std::int64_t(spec.pointsHigh) > maxCoordinate)
        return {nullptr, "invalid size " + std::to_string(spec.pointsWide) + "x" + std::to_string(spec.pointsHigh)};
    auto* c = x.get();
    std::string name = uniqueName(spec.name);
    xcb_atom_t atom = xcb::internAtom(c, name, false);
    xcb_atom_t property = xcb::internAtom(c, VirtualMonitorRecord::propertyName(name), false);
    if (!atom || !property) return {nullptr, "cannot name the monitor"};

    xcb::ServerGrab grab(c);
    int screenW = 0, screenH = 0, mmW = 0, mmH = 0;
    screenSize(screenW, screenH, mmW, mmH);
    int x0 = occupiedRight();
    int needW = std::max(screenW, x0 + 2 * spec.pointsWide), needH = std::max(screenH, 2 * spec.pointsHigh);
    xcb::Reply<xcb_randr_get_screen_size_range_reply_t> range(
        xcb_randr_get_screen_size_range_reply(c, xcb_randr_get_screen_size_range(c, x.root), nullptr));
    int maxW = range ? range->max_width : screenW, maxH = range ? range->max_height : screenH;
    std::string size = std::to_string(2 * spec.pointsWide) + "x" + std::to_string(2 * spec.pointsHigh);
    if (needW > std::min(maxW, maxCoordinate) || needH > std::min(maxH, maxCoordinate))
        return {nullptr, "a display of " + size + " pixels does not fit beside the others (the X screen can grow to " +
                             std::to_string(maxW) + "x" + std::to_string(maxH) + ")"};

    Live monitor;
    if (needW > screenW || needH > screenH) {
        if (int error = setScreenSize(needW, needH))
            return {nullptr, "the X screen cannot grow to " + std::to_string(needW) + "x" + std::to_string(needH) +
                                 " (error " + std::to_string(error) + ")"};
        monitor.grewFrom = std::pair{screenW, screenH};
        monitor.grewTo = std::pair{needW, needH};
    }
    VirtualMonitorRecord record{std::uint32_t(spec.pointsWide),
                                std::uint32_t(spec.pointsHigh),
                                spec.vendor,
                                spec.product,
                                spec.serial,
                                std::uint32_t(std::lround(std::max(0.0, spec.refreshRate) * 1000))};
    auto words = record.encode();
    int error = xcb::checkedError(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, x.root, property,
                                                                 XCB_ATOM_CARDINAL, 32, std::uint32_t(words.size()),
                                                                 words.data()));
    monitor.geometry = {atom, x0, 0, spec.pointsWide, spec.pointsHigh, spec.widthMillimeters, spec.heightMillimeters};
    if (!error) error = xcb::checkedError(c, xcb::setMonitorChecked(c, x.root, monitor.geometry));
    if (error) {
        xcb_delete_property(c, x.root, property);
        if (monitor.grewFrom) setScreenSize(monitor.grewFrom->first, monitor.grewFrom->second);
        return {nullptr, "the X server refused the monitor (error " + std::to_string(error) + ")"};
    }
    monitor.recordProperty = property;
    monitor.pointsWide = spec.pointsWide;
    monitor.pointsHigh = spec.pointsHigh;
    monitor.refreshRate = spec.refreshRate;
    live.emplace(atom, monitor);
    // The handle keeps this state, and so the connection, alive: a monitor
    // released after the backend is still deleted.
    return {std::make_unique<XcbVirtualMonitor>(self, atom, name, spec.pointsWide, spec.pointsHigh, spec.refreshRate), {}};
}

int XcbVirtualDisplayBackend::State::apply(xcb_atom_t id, int pixelWidth, int pixelHeight) {
    std::lock_guard lock(mutex);
    auto it = live.find(id);
    if (it == live.end() || !x || xcb_connection_has_error(x.get())) return badValue;
    auto* c = x.get();
    auto& g = it->second.geometry;
    if (g.width == pixelWidth && g.height == pixelHeight) return 0;
    // Replacing a monitor in place is refused by some servers, so the old one
    // goes and the new one comes within one grab: other clients see one change.
    xcb::ServerGrab grab(c);
    xcb_randr_delete_monitor(c, x.root, id);
    auto next = g;
    next.width = pixelWidth;
    next.height = pixelHeight;
    int error = xcb::checkedError(c, xcb::setMonitorChecked(c, x.root, next));
    if (error) {
        xcb::checkedError(c, xcb::setMonitorChecked(c, x.root, g));
        return error;
    }
    g = next;
    return 0;
}

void XcbVirtualDisplayBackend::State::deleteLocked(xcb_atom_t id, Live& monitor) {
    auto* c = x.get();
    xcb::ServerGrab grab(c);
    xcb::checkedError(c, xcb_randr_delete_monitor_checked(c, x.root, id));
    if (monitor.recordProperty) xcb_delete_property(c, x.root, monitor.recordProperty);
    // Give back the room this monitor added, unless someone has changed the
    // screen since or another monitor now lies in it.
    if (monitor.grewFrom) {
        int w = 0, h = 0, wmm = 0, hmm = 0;
        screenSize(w, h, wmm, hmm);
        if (std::pair{w, h} == *monitor.grewTo && occupiedRight() <= monitor.grewFrom->first)
            setScreenSize(monitor.grewFrom->first, monitor.grewFrom->second);
    }
    xcb_flush(c);
}

void XcbVirtualDisplayBackend::State::release(xcb_atom_t id) {
    std::lock_guard lock(mutex);
    auto it = live.find(id);
    if (it == live.end()) return;
    if (x && !xcb_connection_has_error(x.get())) deleteLocked(id, it->second);
    live.erase(it);
}

XcbVirtualDisplayBackend::XcbVirtualDisplayBackend(diagnostics::LogSink& log, std::string displayName)
    : state_(std::make_shared<State>(log, std::move(displayName))) {}

XcbVirtualDisplayBackend::~XcbVirtualDisplayBackend() { shutdown(); }

void XcbVirtualDisplayBackend::shutdown() { state_->deleteAll(); }

bool XcbVirtualDisplayBackend::isAvailable() {
    std::lock_guard lock(state_->mutex);
    return state_->ensureConnected(nullptr);
}

VirtualMonitorResult XcbVirtualDisplayBackend::create(const VirtualMonitorSpec& spec) { return state_->create(state_, spec); }

}  // namespace sv::display
