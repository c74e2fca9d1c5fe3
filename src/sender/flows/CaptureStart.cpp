// Start-up after the dial, the choice of the display to mirror, and the
// bring-up of a capture on a physical or a virtual display.
#include "core/Text.h"
#include "sender/flows/CaptureFields.h"
#include "sender/flows/CaptureFlows.h"
#include "sender/flows/CaptureHandles.h"
#include "sender/flows/CaptureLogic.h"

namespace sv::sender {

using flows::roundDownToMultipleOf4;

namespace {
// Takes a session from its first permission check to a running capture, and holds the steps that
// topology refreshes reuse. Start-up attaches the display observer, waits for screen recording,
// then picks a physical or a virtual display; both ways end in startCapture, which builds the
// encoder and stream and publishes them to the session. The flows share state by place: stream and
// virtual display under captureLock, the device's description and the rebuilding flag under
// desktopSession.lock, captured display id and injector on the session's queue. Because stop() can
// come between any two awaits, results are stored only after checking `stopped` under the lock.
constexpr Duration permissionPoll = std::chrono::seconds(2);
// With the interval below this bounds the wait for a new virtual display: 20 lookups, each
// followed by 250 ms, give up after about 5 seconds.
constexpr int displayLookups = 20;
constexpr Duration displayLookupInterval = std::chrono::milliseconds(250);
constexpr const char* virtualDisplayName = "Sundervale";

}  // namespace

CaptureFlows::CaptureFlows(CaptureFlowsServices services) : services_(std::move(services)) {}

// The completion handler holds the session weakly, so a pending callback does not extend its life;
// a failure that arrives after the session is gone is dropped.
void CaptureFlows::spawn(const SessionPtr& session, Flow<void> flow) {
    auto weak = std::weak_ptr<MacSender>(session);
    spawnFlow(session->environment().tasks, std::move(flow), [weak](std::exception_ptr e) {
        // An empty pointer means the flow finished normally. Cancellation is the ordinary end of a
        // stopped session, so neither is logged.
        if (!e || isCancellation(e)) return;
        auto s = weak.lock();
        if (!s) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            s->log().log(std::string("capture flow failed: ") + x.what());
        } catch (...) {
            s->log().log("capture flow failed");
        }
    });
}

// Session and text are taken by value because the coroutine may resume after the caller's
// arguments are gone. The callback runs on the main executor, and the caller continues after it
// has run.
Flow<void> CaptureFlows::deliverStatus(SessionPtr session, std::string text) {
    auto next1 = runOn(session->environment().main, [session, text] {
        if (session->onStatus) session->onStatus(text);
    });
    co_await std::move(next1);
}

// The order matters: the topology policy must exist before a display is chosen, because
// mirrorTargetDisplay reads the removed displays from it. A null permissions service counts as
// everything granted, so neither wait loop runs.
Flow<void> CaptureFlows::startUp(SessionPtr s) {
    auto& env = s->environment();
    auto& log = s->log();
    auto* permissions = services_.permissions.get();
    auto topology = attachTopology(s);
    co_await std::move(topology);

    if (permissions && !permissions->screenRecordingGranted()) {
        auto next2 = deliverStatus(s, tr("Screen Recording permission needed — open the setup guide"));
        co_await std::move(next2);
        log.log("Screen Recording permission missing — waiting for grant via the permission panel");
        while (true) {
            if (permissions->screenRecordingGranted()) {
                log.log("Screen Recording permission granted");
                break;
            }
            auto next3 = sleepFor(env.time, permissionPoll);
            co_await std::move(next3);
            // Checked after each sleep, so a stopped session leaves the wait at the next poll, at
            // most about 2 seconds later.
            if (s->stopped) co_return;
        }
    }

    {
        std::lock_guard lock(s->desktopSession.lock);
        // The same flag keeps reconcileDisplayTopology from rebuilding the capture at the same
        // time. That flow tries again later when the flag is taken, whereas start-up ends here as
        // cancelled.
        if (!s->desktopSession.tryTakeRebuilding()) throw CancellationError();
    }
    // Released on every way out, errors included.
    std::exception_ptr failure;
    try {
        auto next4 = startFirstCapture(s);
        co_await std::move(next4);
    } catch (...) {
        // Kept instead of rethrown at once, so that the flag is released in one place for success
        // and failure alike.
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(s->desktopSession.lock);
        s->desktopSession.releaseRebuilding();
    }
    // A failed first capture ends start-up here, so captureSetupComplete stays false and topology
    // refreshes keep returning early.
    if (failure) std::rethrow_exception(failure);

    auto next5 = reconfigureCapture(s, false);
    co_await std::move(next5);
    // Until this is set, reconcileDisplayTopology returns without arming another timer. Display
    // reports from the start-up phase would therefore go unanswered without the refresh scheduled
    // next.
    s->captureSetupComplete = true;
    scheduleTopologyRefresh(s, seconds(0.35));

    // Accessibility concerns input only, so the capture already runs while this last part polls
    // for the grant.
    if (!permissions || permissions->accessibilityGranted()) co_return;
    // The text follows captureIsExtended rather than the mode, since either mode can end up on the
    // other kind of display.
    auto next6 = deliverStatus(s, tr(s->captureIsExtended ? "Extending — grant Accessibility for touch and keyboard input"
                                                      : "Mirroring — grant Accessibility for touch and keyboard input"));
    co_await std::move(next6);
    while (true) {
        if (permissions->accessibilityGranted()) {
            log.log("Accessibility permission granted — remote input live");
            co_return;
        }
        auto next7 = sleepFor(env.time, permissionPoll);
        co_await std::move(next7);
        if (s->stopped) co_return;
    }
}

// Mirror mode needs no device description when a physical display is found, so it starts before
// the hello. Every path that may create a virtual display waits for the hello first, because
// startExtendedCapture sizes the display from it.
Flow<void> CaptureFlows::startFirstCapture(SessionPtr s) {
    auto& log = s->log();
    if (s->mode == CaptureMode::mirror) {
        std::optional<capture::ShareableDisplay> target;
        try {
            auto next8 = mirrorTargetDisplay(s);
            target = co_await std::move(next8);
        } catch (const std::exception& e) {
            // A failed query and an empty result take the same path below; only the failure leaves
            // a log line.
            log.log(std::string("no mirrorable physical display: ") + e.what());
        }
        if (target) {
            auto next9 = capturePhysicalDisplay(s, *target);
            co_await std::move(next9);
        } else {
            auto next11 = deliverStatus(s, tr("No physical display — waiting for the device…"));
            co_await std::move(next11);
            auto next12 = s->waitForHello();
            co_await std::move(next12);
            // No mirroring fallback is allowed, since the search for a physical display has just
            // come up empty. An unavailable virtual display is thus reported as an error.
            auto next13 = startExtendedCapture(s, false);
            co_await std::move(next13);
        }
    } else {
        auto next14 = deliverStatus(s, tr("Waiting for the device to connect…"));
        co_await std::move(next14);
        auto next15 = s->waitForHello();
        auto hello = co_await std::move(next15);
        bool mirrored = false;
        if (hello.allowsDesktopResize == false) {
            std::optional<capture::ShareableDisplay> target;
            try {
                auto next16 = mirrorTargetDisplay(s);
                target = co_await std::move(next16);
            } catch (const std::exception&) {
                // A device that forbids resizing is extended when no display can be read.
            }
            if (target) {
                // In extend mode, reconcileDisplayTopology skips sessions without this flag.
                // Setting it lets the mirrored display be followed when displays change;
                // startExtendedCapture clears it again.
                s->physicalDisplayForControls = true;
                auto next17 = startMirrorCapture(s, *target);
                co_await std::move(next17);
                mirrored = true;
            }
        }
        if (!mirrored) {
            auto next18 = startExtendedCapture(s, true);
            co_await std::move(next18);
        }
    }
}

// Prefers the display service's point size and falls back to the capture listing. Reconciling
// compares this result with the size startCapture stored, so both must come from here, or an
// unchanged display could look resized and be restarted.
std::pair<int, int> CaptureFlows::pointSize(const capture::ShareableDisplay& display) {
    if (services_.displays) {
        if (auto info = services_.displays->display(display.id)) return {info->pointsWide(), info->pointsHigh()};
    }
    return {display.width, display.height};
}

// A missing policy, or one that does not implement RemovedDisplays, makes the cast null and yields
// an empty set: no display is then excluded as removed.
std::set<std::uint32_t> CaptureFlows::removedDisplays(const MacSender& session) const {
    if (auto* removed = dynamic_cast<const RemovedDisplays*>(session.displayTopology.get()))
        return removed->removedDisplays();
    return {};
}

// Joins the capturable displays with the display service's details by id and lets
// chooseMirrorTarget decide. An empty result means there is nothing to mirror; errors from the
// queries pass to the caller.
Flow<std::optional<capture::ShareableDisplay>> CaptureFlows::mirrorTargetDisplay(SessionPtr s) {
    auto listed = services_.capture->shareableDisplays();
    std::vector<display::DisplayInfo> infos;
    if (services_.displays) infos = services_.displays->displays();
    std::vector<flows::MirrorCandidate> candidates;
    std::uint32_t mainDisplay = 0;
    for (const auto& d : listed) {
        // Without a display service, a listed display counts as online and keeps the zero vendor
        // and model numbers.
        flows::MirrorCandidate c{d.id, true, 0, 0};
        if (services_.displays) {
            const auto* info = display::findDisplay(infos, d.id);
            // A display that is capturable but unknown to the display service counts as offline.
            c.online = info && info->online;
            if (info) {
                c.vendorNumber = info->vendorNumber;
                c.modelNumber = info->modelNumber;
                c.isVirtual = info->isVirtual;
            }
        } else if (d.primary) {
            mainDisplay = d.id;
        }
        candidates.push_back(c);
    }
    if (services_.displays) mainDisplay = display::mainDisplayID(infos);
    std::optional<std::uint32_t> own;
    {
        std::lock_guard lock(s->captureLock);
        // Read under captureLock because startExtendedCapture swaps the virtual display under it.
        if (s->virtualDisplay) own = s->virtualDisplay->displayID();
    }
    // startCapture writes this id on the queue, so it is read there too.
    auto next19 = runOn(s->queue(), [s] { return s->captureDisplayID; });
    auto current = co_await std::move(next19);
    auto choice = flows::chooseMirrorTarget(candidates, removedDisplays(*s), own, current, mainDisplay);
    if (!choice) co_return std::nullopt;
    for (const auto& d : listed)
        if (d.id == *choice) co_return d;
    co_return std::nullopt;
}

// Without a factory this installs a null injector, so input is not left going to the previous
// display.
Flow<void> CaptureFlows::replaceInputInjector(SessionPtr s, std::uint32_t display) {
    std::shared_ptr<InputSink> injector;
    if (services_.makeInputInjector) injector = services_.makeInputInjector(display);
    // The dispatcher reads the injector on the queue.
    auto next20 = runOn(s->queue(), [s, injector] { s->inputInjector = injector; });
    co_await std::move(next20);
}

Flow<void> CaptureFlows::startCapture(SessionPtr s, capture::ShareableDisplay display, int width, int height) {
    auto& env = s->environment();
    capture::StreamConfiguration configuration;
    configuration.width = width;
    configuration.height = height;
    // 1,000,000,000 / 120 is 8,333,333 ns, which caps delivery at about 120 frames a second.
    configuration.minimumFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 120);
    configuration.pixelFormat = env.settings.readString("pixfmt").value_or("") == "bgra" ? video::PixelFormat::BGRA
                                                                                         : video::PixelFormat::NV12;
    configuration.queueDepth = 8;
    bool localCursor = s->localCursor;
    configuration.showsCursor = !localCursor;

    // Without an encoder no video can flow: the start fails, so the
    // controller shows why and tries again, instead of reporting a capture.
    makeEncoder(s, width, height);

    // The session owns the stream and the stream owns these handlers; a strong pointer here would
    // form a cycle that keeps both alive.
    std::weak_ptr<MacSender> weak = s;
    capture::CaptureHandlers handlers;
    handlers.onFrame = [this, weak](const capture::CaptureFrame& frame) {
        if (auto session = weak.lock()) handleFrame(*session, frame);
    };
    handlers.onStop = [this, weak](const capture::StreamStop& report) {
        if (auto session = weak.lock()) handleStreamStop(session, report);
    };
    auto stream = services_.capture->makeStream(display.id, configuration, s->queue(), std::move(handlers));
    stream->start();

    // stop() sets `stopped` before it takes the capture objects under the
    // same lock, so a stream is either stored where stop() finds it or seen
    // here as belonging to a stopped session.
    bool stored = false;
    {
        std::lock_guard lock(s->captureLock);
        if (!s->stopped) {
            s->stream = std::make_shared<StreamHandle>(stream);
            stored = true;
        }
    }
    if (!stored) {
        // The stream is already running and the session has no reference to it, so it must be
        // stopped here.
        stream->stop();
        throw CancellationError();
    }

    auto points = pointSize(display);
    // Display id, size and cursor records change in one queue step, so other work on the queue
    // never sees the new display with the old cursor records.
    auto next21 = runOn(s->queue(), [s, id = display.id, pw = points.first, ph = points.second] {
        s->captureDisplayID = id;
        s->displayPointsSize = {double(pw), double(ph)};
        s->lastCursorPNGHash = 0;
        s->lastCursorSent = CursorReport{};
    });
    co_await std::move(next21);
    s->startCursorTimer();
    s->log().log(flows::captureStartedLine(width, height, display.id, s->mode == CaptureMode::extend, localCursor));

    std::string name;
    {
        std::lock_guard lock(s->desktopSession.lock);
        const auto& latest = s->desktopSession.latest;
        // The latest hello can be absent, because mirror mode may start capturing before the
        // device has sent one.
        name = latest ? latest->device.value_or("device") : tr("device");
    }
    auto status = flows::captureStatus(s->captureIsExtended, name, width, height);
    bool pointerless = false;
    if (s->captureIsExtended) {
        std::lock_guard lock(s->captureLock);
        // The ids are compared so that the warning appears only when the captured display is the
        // session's own virtual one.
        pointerless = s->virtualDisplay && s->virtualDisplay->displayID() == display.id &&
                      !s->virtualDisplay->takesPointerInput();
    }
    // The user must see why touches do nothing, not only the log.
    if (pointerless) status = formatText(tr("%@ — touch and pointer input are unavailable on this display"), status);
    auto next22 = deliverStatus(s, status);
    co_await std::move(next22);
}

// Creates the virtual display, swaps it into the session, redirects input to it, waits until it
// can be captured and then starts the stream. allowMirrorFallback decides whether a missing
// virtual display leads to mirroring or to an error.
Flow<void> CaptureFlows::startExtendedCapture(SessionPtr s, bool allowMirrorFallback) {
    auto& env = s->environment();
    std::optional<PhoneInfo> configuration;
    {
        std::lock_guard lock(s->desktopSession.lock);
        configuration = s->desktopSession.currentConfiguration();
    }
    if (!configuration) throw CancellationError();
    auto wide = configuration->pixelsWide, high = configuration->pixelsHigh;
    s->log().log(flows::phoneHelloLine(wide, high, configuration->scale));

    std::shared_ptr<VirtualDisplayHandle> made;
    auto maker = services_.virtualDisplays;
    if (maker && maker->isAvailable()) {
        auto shape = flows::virtualDisplayShape(wide, high);
        auto next23 = runOn(env.main, [maker, shape] {
            return maker->make(virtualDisplayName, shape.pointsWide, shape.pointsHigh, shape.widthMillimeters,
                               shape.heightMillimeters);
        });
        made = co_await std::move(next23);
    }
    if (!made) {
        if (allowMirrorFallback) {
            auto next24 = fallBackToMirroring(s, tr("Virtual display is unavailable on this system"));
            co_await std::move(next24);
            co_return;
        }
        throw SenderError(SenderError::virtualDisplayUnavailable,
                          tr("Virtual display is unavailable. Connect a temporary monitor or compatible HDMI display "
                             "adapter, then try again."));
    }

    std::shared_ptr<VirtualDisplayHandle> previous;
    bool stored = false;
    {
        std::lock_guard lock(s->captureLock);
        if (!s->stopped) {
            // The old display is moved out so that its release happens after captureLock is given
            // up.
            previous = std::exchange(s->virtualDisplay, made);
            stored = true;
        }
    }
    previous.reset();  // the old display goes only once the new one exists
    if (!stored) throw CancellationError();
    auto displayID = made->displayID();
    // Set before startCapture, which reads it to word the status and to check for missing pointer
    // input.
    s->captureIsExtended = true;
    s->physicalDisplayForControls = false;
    auto next25 = replaceInputInjector(s, displayID);
    co_await std::move(next25);

    auto next26 = waitForDisplay(s, displayID);
    auto display = co_await std::move(next26);
    // Each side is cut to a multiple of 4 before the quality scaling: 1179 becomes 1176, while
    // 2556 stays as it is.
    auto next27 = startCapture(s, display, scaledCaptureDimension(double(roundDownToMultipleOf4(wide)), s->quality),
                          scaledCaptureDimension(double(roundDownToMultipleOf4(high)), s->quality));
    co_await std::move(next27);
    if (env.settings.readBool("testPattern").value_or(false) && services_.showTestPattern) {
        auto show = services_.showTestPattern;
        env.main.post([show, displayID] { show(displayID); });
    }
}

// Unlike capturePhysicalDisplay, this first gives up the session's virtual display, so it suits a
// switch from extending to mirroring.
Flow<void> CaptureFlows::startMirrorCapture(SessionPtr s, capture::ShareableDisplay display) {
    flows::dropVirtualDisplay(*s);
    auto next = capturePhysicalDisplay(s, display);
    co_await std::move(next);
}

Flow<void> CaptureFlows::capturePhysicalDisplay(SessionPtr s, capture::ShareableDisplay display) {
    s->captureIsExtended = false;
    auto injector = replaceInputInjector(s, display.id);
    co_await std::move(injector);
    auto points = pointSize(display);
    auto capture = startCapture(s, display, scaledCaptureDimension(points.first, s->quality),
                                scaledCaptureDimension(points.second, s->quality));
    co_await std::move(capture);
}

// Looks before it sleeps, so a display that is already listed costs no delay. A stop during the
// wait is noticed later, when startCapture checks `stopped` under captureLock.
Flow<capture::ShareableDisplay> CaptureFlows::waitForDisplay(SessionPtr s, std::uint32_t displayID) {
    for (int i = 0; i < displayLookups; ++i) {
        for (const auto& d : services_.capture->shareableDisplays())
            if (d.id == displayID) co_return d;
        auto next30 = sleepFor(s->environment().time, displayLookupInterval);
        co_await std::move(next30);
    }
    throw SenderError(SenderError::displayNotCapturable, tr("The virtual display did not become available for capture."));
}

}  // namespace sv::sender
