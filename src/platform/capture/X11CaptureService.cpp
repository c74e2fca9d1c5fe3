/*
 * Turns X server events into a paced series of pictures, one thread and one connection for each
 * started stream. start() sets up the connection, the grabber and the event selections, then hands
 * them to run(), which loops: drain events, follow monitor and configuration changes, look at the
 * pointer, grab if a change is due, sleep. Callers reach the running thread through config_,
 * configChanged_ and stopping_, and cut its sleep short with wake(). Frames and the stop report
 * leave through StreamDelivery. stop() has to join the thread before it frees what the thread
 * uses.
 */
#include "platform/capture/X11CaptureService.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/xfixes.h>

#include <atomic>
#include <optional>
#include <thread>
#include <utility>

#include "platform/capture/DamageSettle.h"
#include "platform/capture/StreamDelivery.h"
#include "platform/capture/X11Grabber.h"
#include "platform/capture/X11Monitors.h"

namespace sv::capture {

namespace {

using Clock = std::chrono::steady_clock;
// How often the pointer is looked at while it is drawn into the picture, and
// how often the monitor list is read again in case an event was missed.
constexpr auto pointerPollInterval = std::chrono::milliseconds(8);
constexpr auto monitorCheckInterval = std::chrono::seconds(1);
// Wait before trying again while the consumer holds every picture.
constexpr auto busyRetry = std::chrono::milliseconds(4);

Rect rectOf(const x11::Monitor& m) { return Rect{m.x, m.y, m.width, m.height}; }

class X11CaptureStream final : public CaptureStream {
public:
    X11CaptureStream(diagnostics::LogSink& log, std::string display, DisplayId id, StreamConfiguration config,
                     Executor& executor, CaptureHandlers handlers)
        : log_(log),
          displayName_(std::move(display)),
          identity_(nextStreamIdentity()),
          display_(id),
          delivery_(executor, std::move(handlers)),
          config_(config) {}
    // A std::thread destroyed while still joinable ends the process, so the thread has to be
    // joined here if nobody called stop().
    ~X11CaptureStream() override { stop(); }

    std::uint64_t identity() const override { return identity_; }
    DisplayId display() const override { return display_; }
    StreamConfiguration configuration() const override {
        std::lock_guard lock(mutex_);
        return config_;
    }

    void start() override;
    void stop() override;
    void updateConfiguration(const StreamConfiguration& configuration) override {
        // Checked before the lock, so a configuration that is refused by an exception leaves
        // config_ and the running capture as they were.
        validateConfiguration(configuration);
        std::lock_guard lock(mutex_);
        config_ = configuration;
        configChanged_ = true;
        wake();
    }

private:
    void run();
    // Called with mutex_ held, because stop() closes wakeFd_ under the same lock. Before start()
    // the descriptor is -1 and there is no thread to wake.
    void wake() {
        if (wakeFd_ >= 0) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
        }
    }
    // run() returns right after calling this. The thread stays joinable and the connection open
    // until stop().
    void reportStop(CaptureError::Code code, const std::string& what) {
        log_.log("capture stream of display " + std::to_string(display_) + " stopped: " + what);
        delivery_.stopped(StreamStop{identity_, display_, CaptureError(code, what)});
    }
    // What one or more drains have found. Flags are only ever set by drainEvents, so events read
    // in the middle of a turn can be carried into the next one and added to.
    struct Events {
        bool anyDamage = false;
        bool damaged = false;  // inside the captured area
        bool cursorChanged = false;
        bool monitorsChanged = false;
    };
    void drainEvents(Events& events);
    // Whether a damage report came from before the last grab, which shows it.
    bool coveredByGrab(const xcb_generic_event_t* event) const {
        // The signed difference keeps the order right when the 32-bit sequence wraps. With a reset
        // at 103, a report at 100 gives -3 and is covered, one at 103 gives 0 and is not; with a
        // reset at 2, a report at 0xFFFFFFFE gives -4 and is still covered.
        return coveredBefore_ && std::int32_t(event->full_sequence - *coveredBefore_) < 0;
    }

    diagnostics::LogSink& log_;
    std::string displayName_;
    const std::uint64_t identity_;
    const DisplayId display_;
    StreamDelivery delivery_;

    // Guards the fields from here to thread_, apart from the atomic stopping_. run() takes it
    // briefly to copy config_, so it must not be held while joining the thread.
    mutable std::mutex mutex_;
    StreamConfiguration config_;
    bool configChanged_ = false;
    bool started_ = false;
    std::atomic<bool> stopping_{false};
    int wakeFd_ = -1;
    std::thread thread_;

    // Owned by the capture thread once it runs.
    x11::Connection conn_;
    xcb_screen_t* screen_ = nullptr;
    std::unique_ptr<X11Grabber> grabber_;
    // The monitor's rectangle in root window coordinates, the same coordinates that damage reports
    // and the pointer position use.
    Rect area_;
    std::uint32_t damage_ = 0;
    x11::Reply<xcb_generic_event_t> pending_;  // read ahead before sleeping
    // The sequence of the damage reset sent just before the last grab: damage
    // reported with an earlier sequence happened before the grab and is in
    // its picture. Read once, at the first drain after the grab (every such
    // report precedes the grab's reply on the connection).
    std::optional<std::uint32_t> coveredBefore_;
    std::uint8_t damageEvent_ = 0, xfixesEvent_ = 0, randrEvent_ = 0;
};

void X11CaptureStream::start() {
    std::lock_guard lock(mutex_);
    if (started_) return;
    // Reached when stop() came before the first start(). A stream that did start has already
    // returned on the line above, whether or not it was stopped since.
    if (stopping_) throw CaptureError(CaptureError::Code::displayNotFound, "the stream was stopped");
    validateConfiguration(config_);
    conn_ = x11::connect(displayName_, &screen_);
    if (!conn_) throw CaptureError(CaptureError::Code::connectionFailed, "cannot connect to the X server");
    xcb_connection_t* c = conn_.get();
    x11::Reply<xcb_damage_query_version_reply_t> damageVersion(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    x11::Reply<xcb_xfixes_query_version_reply_t> xfixesVersion(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    x11::Reply<xcb_randr_query_version_reply_t> randrVersion(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    // A missing extension gives a null reply and ends up here as well. RandR 1.4 is refused
    // because monitors came with 1.5; a major version above 1 passes.
    if (!damageVersion || !xfixesVersion || !randrVersion ||
        (randrVersion->major_version == 1 && randrVersion->minor_version < 5))
        throw CaptureError(CaptureError::Code::unsupported, "the X server lacks DAMAGE, XFIXES or RandR 1.5");
    // The server assigns each extension its event numbers when it runs, so drainEvents has to add
    // these bases to the extension's own event codes.
    damageEvent_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
    xfixesEvent_ = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;
    randrEvent_ = xcb_get_extension_data(c, &xcb_randr_id)->first_event;

    auto monitor = x11::findMonitor(c, screen_->root, display_);
    if (!monitor)
        throw CaptureError(CaptureError::Code::displayNotFound, "display " + std::to_string(display_) + " not found");
    area_ = rectOf(*monitor);
    grabber_ = std::make_unique<X11Grabber>(c, screen_);
    grabber_->configure(area_, config_);

    damage_ = xcb_generate_id(c);
    // The damage object watches the whole root window, not just this monitor, so drainEvents
    // compares every report with area_. At this level the server reports only what is newly added
    // to the damaged region, which is why run() has to keep subtracting it.
    xcb_damage_create(c, damage_, screen_->root, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
    xcb_xfixes_select_cursor_input(c, screen_->root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    xcb_randr_select_input(c, screen_->root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    // Creating or deleting a monitor is announced only as a ConfigureNotify of the root.
    std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen_->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    // Non-blocking, so that neither the write in wake() nor the read in run() can hang.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw CaptureError(CaptureError::Code::invalidConfiguration, "eventfd failed");
    // The grabber has just been configured from config_ and the lock is still held, so no change
    // is outstanding.
    configChanged_ = false;
    started_ = true;
    // From here on the connection, the grabber and area_ belong to the new thread. It waits at its
    // first lock until start() has returned.
    thread_ = std::thread([this] { run(); });
}

void X11CaptureStream::stop() {
    // The order matters. Delivery closes first, so frames already queued do nothing; stopping_ is
    // set before the wake, so the woken thread sees it.
    delivery_.close();
    stopping_ = true;
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        wake();
        // Moved out under the lock and joined without it: run() locks mutex_ on each turn, and
        // joining with it held would deadlock. A second stop() finds nothing to join.
        thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
    std::lock_guard lock(mutex_);
    // The grabber detaches its segments through the connection, so it has to go first.
    grabber_.reset();
    conn_.reset();
    if (wakeFd_ >= 0) close(wakeFd_);
    wakeFd_ = -1;
}

void X11CaptureStream::drainEvents(Events& events) {
    for (;;) {
        // The event read ahead before sleeping is older than what is still in the connection, so
        // it is handled first. Polling does not block; null means nothing more has arrived.
        x11::Reply<xcb_generic_event_t> event(pending_ ? pending_.release() : xcb_poll_for_event(conn_.get()));
        if (!event) break;
        auto* raw = event.get();
        // The top bit only marks an event sent by another client, so it is masked off before
        // comparing types.
        std::uint8_t type = event->response_type & 0x7f;
        if (type == damageEvent_ + XCB_DAMAGE_NOTIFY) {
            auto* e = reinterpret_cast<xcb_damage_notify_event_t*>(raw);
            // Reported before the grab that already shows it: grabbing again
            // would send the same change twice.
            if (coveredByGrab(raw)) continue;
            // Damage anywhere is subtracted so that it is reported again next time.
            events.anyDamage = true;
            if (area_.intersects(Rect{e->area.x, e->area.y, e->area.width, e->area.height})) events.damaged = true;
        } else if (type == xfixesEvent_ + XCB_XFIXES_CURSOR_NOTIFY) {
            events.cursorChanged = true;
        } else if (type == randrEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randrEvent_ + XCB_RANDR_NOTIFY ||
                   type == XCB_CONFIGURE_NOTIFY) {
            events.monitorsChanged = true;
        }
    }
    // Covered reports all arrive ahead of the grab's reply, so one drain is enough to skip them.
    // Kept longer, the old sequence would be compared with ever more distant ones.
    coveredBefore_.reset();
}

void X11CaptureStream::run() {
    xcb_connection_t* c = conn_.get();
    const int xfd = xcb_get_file_descriptor(c);
    bool dirty = true;  // the first frame goes out at once
    // The time of the first change not yet shown. markDirty leaves it alone while dirty is set,
    // and it goes out with the frame.
    Clock::time_point dirtySince = Clock::now();
    Clock::time_point lastFrame{}, retryAt{};
    Clock::time_point nextMonitorCheck = Clock::now() + monitorCheckInterval;
    Clock::time_point nextPointerPoll = Clock::now();
    std::optional<std::pair<int, int>> lastPointer;
    bool grabFailureLogged = false;
    StreamConfiguration config;
    {
        std::lock_guard lock(mutex_);
        config = config_;
    }
    // Starts with no damage recorded, so the first frame does not wait for a quiet interval.
    DamageSettle settle(config.settleQuiet, config.settleCap);
    auto markDirty = [&](Clock::time_point at) {
        if (!dirty) dirtySince = at;
        dirty = true;
    };

    // Creating the damage object reports the whole screen as damaged once.
    // The first frame covers that: a round trip brings the report in before
    // the first capture, and it is dropped, so that an unchanged screen gives
    // exactly one frame. Other events read with it are handled as usual.
    x11::sync(c);
    Events carried;
    drainEvents(carried);
    // Until it is subtracted the whole screen counts as damaged already, and further drawing would
    // add nothing to report.
    if (carried.anyDamage) xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
    carried.anyDamage = carried.damaged = false;

    while (!stopping_) {
        // Takes over what the last turn read but did not handle, and leaves carried empty for this
        // one.
        Events events = std::exchange(carried, Events{});
        drainEvents(events);
        // Checked after the drain, because a broken connection also makes polling return null,
        // which looks the same as having no events.
        if (xcb_connection_has_error(c)) {
            reportStop(CaptureError::Code::connectionFailed, "the X connection failed");
            return;
        }
        if (events.anyDamage) xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
        auto now = Clock::now();
        if (events.damaged) {
            markDirty(now);
            // Only screen damage has to settle. Pointer moves and reconfigurations just mark the
            // picture dirty, so with no damage waiting they are grabbed as soon as the frame
            // interval allows.
            settle.damaged(now);
        }

        bool reconfigure = false;
        if (events.monitorsChanged || now >= nextMonitorCheck) {
            nextMonitorCheck = now + monitorCheckInterval;
            auto monitor = x11::findMonitor(c, screen_->root, display_);
            // A failed connection can also leave the monitor unfound. Going back to the top
            // reports it as a failed connection rather than a removed display.
            if (xcb_connection_has_error(c)) continue;
            if (!monitor) {
                reportStop(CaptureError::Code::displayRemoved,
                           "display " + std::to_string(display_) + " was removed");
                return;
            }
            // A moved or resized monitor changes only what is grabbed. The picture keeps the
            // configured size: if a 1920x1080 monitor drops to 1280x720 under a 1920x1080
            // configuration, the grabber scales up from then on.
            if (rectOf(*monitor) != area_) {
                area_ = rectOf(*monitor);
                reconfigure = true;
            }
        }
        {
            std::lock_guard lock(mutex_);
            if (configChanged_) {
                config = config_;
                configChanged_ = false;
                reconfigure = true;
                // Takes the new intervals and forgets damage still settling. Nothing is lost,
                // since the reconfiguration marks the picture dirty below.
                settle = DamageSettle(config.settleQuiet, config.settleCap);
            }
        }
        if (reconfigure) {
            try {
                grabber_->configure(area_, config);
            } catch (const CaptureError& e) {
                reportStop(e.code(), e.what());
                return;
            }
            markDirty(now);
        }

        // XFixes announces a new cursor image but not a movement, so the position has to be asked
        // for at intervals.
        if (config.showsCursor && (events.cursorChanged || now >= nextPointerPoll)) {
            nextPointerPoll = now + pointerPollInterval;
            x11::Reply<xcb_query_pointer_reply_t> pointer(
                xcb_query_pointer_reply(c, xcb_query_pointer(c, screen_->root), nullptr));
            if (pointer) {
                std::pair<int, int> position{pointer->root_x, pointer->root_y};
                // The pointer's image reaches this far from its hot spot.
                constexpr int reach = 64;
                Rect near{area_.x - reach, area_.y - reach, area_.width + 2 * reach, area_.height + 2 * reach};
                auto inside = [&](std::pair<int, int> p) { return near.intersects(Rect{p.first, p.second, 1, 1}); };
                bool moved = lastPointer && position != *lastPointer;
                // The old position counts too: a pointer that has left the area must be wiped from
                // the picture. The first look has nothing to compare with and is no movement.
                if ((moved || events.cursorChanged) && (inside(position) || (lastPointer && inside(*lastPointer))))
                    markDirty(now);
                lastPointer = position;
            }
        }

        // Read again because the round trips and the reconfiguration above may have taken a while.
        now = Clock::now();
        bool grabNow = dirty && now >= lastFrame + config.minimumFrameInterval && now >= retryAt;
        if (grabNow && settle.state(now) == DamageSettle::State::waiting) grabNow = false;
        if (grabNow && settle.state(now) == DamageSettle::State::quiet) {
            // Quiet here may only mean that the server is busy with the rest
            // of the change: what it did before answering a round trip has
            // been reported by then.
            auto asked = Clock::now();
            x11::sync(c);
            // With a cap of 100 ms and first damage at 0, an answer that took 30 ms moves the cap
            // to 130 ms.
            settle.serverAnswered(Clock::now() - asked);
            drainEvents(carried);
            // More of the change came in. The next turn records it in settle, which starts the
            // quiet interval afresh, while the cap still runs from the first damage.
            if (carried.damaged) continue;
        }
        if (grabNow) {
            // Damage reported from here on is not in the picture; reported
            // before, it is (see coveredByGrab).
            auto reset = xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
            carried.anyDamage = false;
            video::PicturePtr picture;
            switch (grabber_->grab(config.showsCursor, picture)) {
                case X11Grabber::Status::ok: {
                    dirty = false;
                    // The time from before the grab, so the grab's own duration does not lengthen
                    // the frame interval.
                    lastFrame = now;
                    coveredBefore_ = reset.sequence;
                    settle.reset();
                    auto taken = Clock::now();
                    // Nobody else holds the picture yet, so it can still be changed; once it is
                    // posted, handlers may be reading it.
                    std::const_pointer_cast<video::Picture>(picture)->setCaptureTime(taken);
                    delivery_.frame(CaptureFrame{std::move(picture), taken, dirtySince});
                    break;
                }
                // dirty and settle stay as they are, so the damage just reset is still owed a
                // frame and the retry will show it.
                case X11Grabber::Status::busy: retryAt = now + busyRetry; break;
                case X11Grabber::Status::failed:
                    // Wait for the next change rather than spinning on a refusing server.
                    dirty = false;
                    settle.reset();
                    if (!grabFailureLogged) log_.log("capture grab failed on display " + std::to_string(display_));
                    grabFailureLogged = true;
                    break;
            }
        }

        Clock::time_point wakeAt = nextMonitorCheck;
        if (config.showsCursor) wakeAt = std::min(wakeAt, nextPointerPoll);
        if (dirty) {
            // The latest of the limits decides. With the last frame at 0, an interval of 16 ms and
            // damage that is quiet at 13 ms, the thread wakes at 16 ms.
            auto ready = std::max(lastFrame + config.minimumFrameInterval, retryAt);
            if (settle.state(Clock::now()) == DamageSettle::State::waiting)
                ready = std::max(ready, settle.readyAt());
            wakeAt = std::min(wakeAt, ready);
        }
        xcb_flush(c);
        // Events may have been read along with the replies above; handle them before sleeping.
        pending_.reset(xcb_poll_for_queued_event(c));
        // carried.anyDamage needs no test: after the quiet check the turn either starts over or
        // reaches the grab, which clears it.
        if (pending_ || carried.damaged || carried.cursorChanged || carried.monitorsChanged) continue;
        // A time already past becomes zero and skips the sleep. The split into seconds and
        // nanoseconds below relies on Duration counting nanoseconds.
        auto wait = std::clamp<Duration>(wakeAt - Clock::now(), Duration::zero(), std::chrono::seconds(1));
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (wait > Duration::zero()) {
            timespec timeout{time_t(wait.count() / 1'000'000'000), long(wait.count() % 1'000'000'000)};
            ppoll(fds, 2, &timeout, nullptr);
        }
        // One read empties the counter however many wakes were added. What they announced is held
        // in stopping_ and configChanged_, which the next turn looks at.
        if (fds[1].revents & POLLIN) {
            std::uint64_t value;
            [[maybe_unused]] auto n = read(wakeFd_, &value, sizeof value);
        }
    }
}

}  // namespace

X11CaptureService::X11CaptureService(diagnostics::LogSink& log, std::string display)
    : log_(log), display_(std::move(display)) {}

X11CaptureService::~X11CaptureService() = default;

std::vector<ShareableDisplay> X11CaptureService::shareableDisplays() {
    std::lock_guard lock(mutex_);
    // A connection that broke since the last call is dropped here and replaced on the next line,
    // so one failure does not disable later lists.
    if (connection_ && xcb_connection_has_error(connection_.get())) connection_.reset();
    if (!connection_) connection_ = x11::connect(display_, &screen_);
    if (!connection_) throw CaptureError(CaptureError::Code::connectionFailed, "cannot connect to the X server");
    std::vector<ShareableDisplay> result;
    for (auto& m : x11::queryMonitors(connection_.get(), screen_->root))
        result.push_back(ShareableDisplay{m.id, m.x, m.y, m.width, m.height, m.primary});
    // Without this check a connection lost during the query could pass for a screen with fewer
    // monitors or none.
    if (xcb_connection_has_error(connection_.get()))
        throw CaptureError(CaptureError::Code::connectionFailed, "the X connection failed");
    return result;
}

std::shared_ptr<CaptureStream> X11CaptureService::makeStream(DisplayId display,
                                                             const StreamConfiguration& configuration,
                                                             Executor& executor, CaptureHandlers handlers) {
    validateConfiguration(configuration);
    // Neither connects nor looks the display up; both happen in the stream's start(), which throws
    // if one fails.
    return std::make_shared<X11CaptureStream>(log_, display_, display, configuration, executor, std::move(handlers));
}

}  // namespace sv::capture
