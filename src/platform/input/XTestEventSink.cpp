/*
 * Posts input as XTEST requests, translating keysyms to keycodes through a local copy of the
 * server's keyboard mapping. The constructor connects, checks for the extension and loads that
 * copy; after a failure there, the event calls do nothing and the queries report no result. Those
 * public calls take `mutex_` and then test available(). The private helpers and available() do not
 * lock and rely on the caller, and since the mutex is not recursive, one locking method must not
 * call another.
 */
#include "platform/input/XTestEventSink.h"

#include "platform/capture/X11Monitors.h"

#include <X11/keysym.h>
#include <xcb/xtest.h>

#include <algorithm>

namespace sv::input {

namespace {
// Spare keycodes kept for characters, so that a character typed again reuses
// its keycode and a client reading a mapping late still sees the right one.
constexpr std::size_t maxSpares = 8;

// The request carries signed 16-bit coordinates. A plain cast would wrap 40000 to -25536; clamping
// sends 32767.
std::int16_t clampCoordinate(int v) { return std::int16_t(std::clamp(v, -32768, 32767)); }
}  // namespace

XTestEventSink::XTestEventSink(diagnostics::LogSink& log, std::string display) : log_(log) {
    conn_ = x11::connect(display, &screen_);
    if (!conn_) {
        log_.log("input: cannot connect to the X server");
        return;
    }
    // This pointer belongs to xcb's cache for the connection and must not be freed.
    auto* ext = xcb_get_extension_data(conn_.get(), &xcb_test_id);
    xtest_ = ext && ext->present;
    if (!xtest_) {
        log_.log("input: the X server lacks XTEST");
        return;
    }
    loadKeyboardMapping();
}

XTestEventSink::~XTestEventSink() {
    std::lock_guard lock(mutex_);
    if (!available()) return;
    // Leave the keyboard as it was found.
    for (auto& s : spares_) {
        // A spare whose keysym is 0 was never remapped. The others had only zeros when they were
        // chosen, so a zero row restores them.
        if (!s.keysym) continue;
        std::vector<Keysym> empty(keysymsPerKeycode_, 0);
        xcb_change_keyboard_mapping(conn_.get(), 1, s.keycode, std::uint8_t(keysymsPerKeycode_), empty.data());
    }
    // Must come before the connection member is destroyed, since the rows above may still be
    // queued on the client side.
    x11::sync(conn_.get());
}

bool XTestEventSink::available() const { return conn_ && xtest_ && !xcb_connection_has_error(conn_.get()); }

void XTestEventSink::loadKeyboardMapping() {
    const xcb_setup_t* setup = xcb_get_setup(conn_.get());
    minKeycode_ = setup->min_keycode;
    // X keycodes lie between 8 and 255, so the count is at most 248 and fits the request's 8-bit
    // field.
    int count = setup->max_keycode - setup->min_keycode + 1;
    x11::Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        conn_.get(), xcb_get_keyboard_mapping(conn_.get(), minKeycode_, std::uint8_t(count)), nullptr));
    // Without a mapping, `keysymsPerKeycode_` stays 0 and there are no spares, so keys and
    // characters are dropped while pointer events still work.
    if (!reply || reply->keysyms_per_keycode == 0) return;
    keysymsPerKeycode_ = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    mapping_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    // Only whole rows the server actually sent: a short reply must not send
    // the spare search past the end of the table.
    count = std::min(count, int(mapping_.size() / std::size_t(keysymsPerKeycode_)));
    mapping_.resize(std::size_t(count) * keysymsPerKeycode_);
    // Takes empty keycodes from the highest down. Only rows with 0 in every column qualify, so no
    // keysym in the loaded mapping is displaced. A `lastUse` of 0 makes untouched spares the first
    // choice in spareFor.
    for (int i = count - 1; i >= 0 && spares_.size() < maxSpares; --i) {
        auto row = mapping_.begin() + std::ptrdiff_t(i) * keysymsPerKeycode_;
        if (std::all_of(row, row + keysymsPerKeycode_, [](Keysym k) { return k == 0; }))
            spares_.push_back(Spare{std::uint8_t(minKeycode_ + i), 0, 0});
    }
}

std::uint8_t XTestEventSink::findKeycode(Keysym keysym, bool* shifted) {
    if (keysymsPerKeycode_ == 0) return 0;
    // Searches the first column of all keycodes before the second, so an unshifted match anywhere
    // wins. For a row holding a and A, looking up A succeeds only in column 1 and sets `*shifted`
    // to true; with a null `shifted` that column is skipped and the result is 0, which is no valid
    // X keycode.
    for (int column = 0; column < (shifted ? 2 : 1) && column < keysymsPerKeycode_; ++column) {
        for (std::size_t i = 0; i * keysymsPerKeycode_ < mapping_.size(); ++i) {
            if (mapping_[i * keysymsPerKeycode_ + column] != keysym) continue;
            if (shifted) *shifted = column == 1;
            return std::uint8_t(minKeycode_ + i);
        }
    }
    return 0;
}

std::uint8_t XTestEventSink::spareFor(Keysym keysym) {
    for (auto& s : spares_)
        if (s.keysym == keysym) {
            s.lastUse = ++useCounter_;
            return s.keycode;
        }
    if (spares_.empty()) {
        if (!noSpareLogged_) log_.log("input: no spare keycode for characters the keyboard lacks");
        noSpareLogged_ = true;
        return 0;
    }
    // The smallest `lastUse` gives way. With eight spares filled at counts 1 to 8, a ninth keysym
    // takes over the one at 1 and is stamped 9.
    auto& s = *std::min_element(spares_.begin(), spares_.end(),
                                [](const Spare& a, const Spare& b) { return a.lastUse < b.lastUse; });
    // The same keysym in every column, so that Shift does not change it.
    std::vector<Keysym> row(keysymsPerKeycode_, keysym);
    // Sent on the same connection as the key events, whose requests the server handles in order,
    // so the new meaning is in place before the press that follows.
    xcb_change_keyboard_mapping(conn_.get(), 1, s.keycode, std::uint8_t(keysymsPerKeycode_), row.data());
    s.keysym = keysym;
    s.lastUse = ++useCounter_;
    // Keeping the local copy in step lets findKeycode find this keysym next time without another
    // remap, and stops it finding the one that was replaced.
    std::copy(row.begin(), row.end(), mapping_.begin() + std::ptrdiff_t(s.keycode - minKeycode_) * keysymsPerKeycode_);
    return s.keycode;
}

// Only queues the request, with no delay; callers must flush or wait for a reply. The root window
// matters for motion alone, where detail 0 means absolute coordinates.
void XTestEventSink::fake(std::uint8_t type, std::uint8_t detail, int x, int y) {
    xcb_test_fake_input(conn_.get(), type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? screen_->root : 0,
                        clampCoordinate(x), clampCoordinate(y), 0);
}

void XTestEventSink::tap(std::uint8_t keycode) {
    fake(XCB_KEY_PRESS, keycode);
    fake(XCB_KEY_RELEASE, keycode);
}

std::optional<DisplayGeometry> XTestEventSink::displayGeometry(std::uint32_t display) {
    std::lock_guard lock(mutex_);
    if (!available()) return std::nullopt;
    auto m = x11::findMonitor(conn_.get(), screen_->root, display);
    if (!m) return std::nullopt;
    // The scale is fixed at 1.0 and `pointerReachable` keeps its default of true; whether a
    // position can be reached shows only in the result of movePointer.
    return DisplayGeometry{m->x, m->y, m->width, m->height, 1.0};
}

std::optional<Point> XTestEventSink::pointerPosition() {
    std::lock_guard lock(mutex_);
    if (!available()) return std::nullopt;
    x11::Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(conn_.get(), xcb_query_pointer(conn_.get(), screen_->root), nullptr));
    if (!reply) return std::nullopt;
    return Point{reply->root_x, reply->root_y};
}

bool XTestEventSink::movePointer(Point to) {
    std::lock_guard lock(mutex_);
    if (!available()) return false;
    fake(XCB_MOTION_NOTIFY, 0, to.x, to.y);
    // The round trip also proves the motion was processed before we look.
    x11::Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(conn_.get(), xcb_query_pointer(conn_.get(), screen_->root), nullptr));
    // Compared with the requested point, not the clamped one, so a target of 40000 yields false.
    return reply && reply->root_x == to.x && reply->root_y == to.y;
}

void XTestEventSink::button(MouseButton button, bool down) {
    std::lock_guard lock(mutex_);
    if (!available()) return;
    fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, std::uint8_t(button));
    xcb_flush(conn_.get());
}

void XTestEventSink::wheel(WheelDirection direction, int steps) {
    std::lock_guard lock(mutex_);
    if (!available()) return;
    // One step is a press and release of the wheel button, so three steps up send six events for
    // button 4; zero or negative steps send none.
    for (int i = 0; i < steps; ++i) {
        fake(XCB_BUTTON_PRESS, std::uint8_t(direction));
        fake(XCB_BUTTON_RELEASE, std::uint8_t(direction));
    }
    xcb_flush(conn_.get());
}

void XTestEventSink::key(Keysym keysym, bool down) {
    std::lock_guard lock(mutex_);
    if (!available()) return;
    // Only unshifted keysyms are looked up, because the caller sends modifiers as keys of their
    // own. A keysym found just in the shifted column goes to a spare keycode instead.
    std::uint8_t keycode = findKeycode(keysym, nullptr);
    if (!keycode) keycode = spareFor(keysym);
    if (!keycode) return;
    fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode);
    xcb_flush(conn_.get());
}

void XTestEventSink::typeCharacter(Keysym keysym) {
    std::lock_guard lock(mutex_);
    if (!available()) return;
    bool shifted = false;
    std::uint8_t keycode = findKeycode(keysym, &shifted);
    std::uint8_t shift = shifted ? findKeycode(XK_Shift_L, nullptr) : 0;
    if (!keycode || (shifted && !shift)) {
        keycode = spareFor(keysym);
        // A spare carries the character in every column, so Shift is not needed. This path also
        // serves a shifted character when no Shift_L key exists to reach it.
        shifted = false;
    }
    if (!keycode) return;
    if (shifted) fake(XCB_KEY_PRESS, shift);
    tap(keycode);
    if (shifted) fake(XCB_KEY_RELEASE, shift);
    xcb_flush(conn_.get());
}

bool XTestEventSink::capsLockOn() {
    std::lock_guard lock(mutex_);
    if (!available()) return false;
    // The pointer query also carries the keyboard's modifier and lock state.
    x11::Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(conn_.get(), xcb_query_pointer(conn_.get(), screen_->root), nullptr));
    return reply && (reply->mask & XCB_MOD_MASK_LOCK);
}

void XTestEventSink::resetScreenSaver() {
    std::lock_guard lock(mutex_);
    if (!available()) return;
    xcb_force_screen_saver(conn_.get(), XCB_SCREEN_SAVER_RESET);
    xcb_flush(conn_.get());
}

}  // namespace sv::input
