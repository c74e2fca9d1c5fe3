/*
 * Assembles the X11 services for capture, displays, input, encoding, the cursor and wake-ups, and
 * makes sessions that share them. SenderRuntime::create() fills one Parts block in dependency
 * order, gathers the callbacks into CaptureFlowsServices and builds a single CaptureFlows from it.
 * Sessions reach these through environment(), and makeSession() adds a topology policy and a wake
 * observer. Callbacks hold the display service, the test window and the session weakly, so they do
 * nothing or answer with no value once their target is gone. An unreachable X server, absent
 * XTEST, or a cursor source or wake monitor that fails to start is logged, and creation goes on
 * without it.
 */
#include "sender/runtime/SenderRuntime.h"

#include "platform/capture/X11CaptureService.h"
#include "platform/cursor/CursorSource.h"
#include "platform/display/XcbDisplayService.h"
#include "platform/display/XcbVirtualDisplayBackend.h"
#include "platform/input/XTestEventSink.h"
#include "platform/permissions/PermissionProbe.h"
#include "platform/video/H264Encoder.h"
#include "platform/wake/WakeMonitor.h"
#include "sender/InjectorInputSink.h"
#include "sender/display/TestPatternWindow.h"
#include "sender/display/VirtualDisplay.h"
#include "sender/display/XcbPatternSurface.h"
#include "sender/display/DisplayTopology.h"
#include "sender/display/NotificationCenter.h"
#include "sender/flows/TopologyPolicyAdapter.h"
#include "sender/input/InputInjector.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

namespace sv::sender {

namespace {

// A virtual display as the session holds it. The backend is kept alive by
// every display it made, so a display released after the runtime is gone
// can still remove its monitor.
class VirtualDisplayLease final : public VirtualDisplayHandle {
public:
    VirtualDisplayLease(std::shared_ptr<display::XcbVirtualDisplayBackend> backend,
                        std::shared_ptr<VirtualDisplay> display)
        : backend_(std::move(backend)), display_(std::move(display)) {}
    std::uint32_t displayID() const override { return display_->displayID(); }
    bool takesPointerInput() const override { return display_->takesPointerInput(); }

private:
    // Declared first: destroyed after the display.
    std::shared_ptr<display::XcbVirtualDisplayBackend> backend_;
    std::shared_ptr<VirtualDisplay> display_;
};

// Wraps each created display in a lease that shares the backend. The executor and the log are held
// by reference, so both must outlive this object.
class XcbVirtualDisplayMaker final : public VirtualDisplayMaker {
public:
    XcbVirtualDisplayMaker(std::shared_ptr<display::XcbVirtualDisplayBackend> backend, Executor& main,
                           diagnostics::LogSink& log)
        : backend_(std::move(backend)), main_(main), log_(log) {}

    bool isAvailable() override { return VirtualDisplay::isAvailable(*backend_); }

    std::shared_ptr<VirtualDisplayHandle> make(const std::string& name, int pointsWide, int pointsHigh,
                                               int widthMillimeters, int heightMillimeters) override {
        auto made = VirtualDisplay::create({*backend_, main_, log_}, name, pointsWide, pointsHigh,
                                           SizeInMillimeters{double(widthMillimeters), double(heightMillimeters)});
        // Pass the failure on as null: a lease around a null display would dereference it in
        // displayID().
        if (!made) return nullptr;
        return std::make_shared<VirtualDisplayLease>(backend_, std::move(made));
    }

private:
    std::shared_ptr<display::XcbVirtualDisplayBackend> backend_;
    Executor& main_;
    diagnostics::LogSink& log_;
};

// The buffer is zeroed and gethostname is told it is one byte shorter, so the last byte stays a
// terminator even if the name is cut off. A failure gives an empty string.
std::string machineHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// Clamps while the value is still 64 bits wide, because narrowing first could wrap. For example 0
// becomes 1,000 and 3,000,000,000 becomes 2,147,483,647.
int clampBitRate(std::int64_t bitsPerSecond) {
    return static_cast<int>(std::clamp<std::int64_t>(bitsPerSecond, 1'000, INT_MAX));
}

}  // namespace

// Order of declaration matters, since members are destroyed in reverse. The topology notifier is
// built on references to displays and notifications, and the test window on references to displays
// and patternSurfaces, so what they refer to is declared ahead of them.
struct SenderRuntime::Parts {
    SenderRuntimeBase base;
    std::shared_ptr<display::XcbDisplayService> displays;
    // The process-wide display-change notification and its one registration.
    NotificationCenter notifications;
    std::shared_ptr<DisplayTopologyNotifier> topology;
    std::shared_ptr<platform::cursor::CursorSource> cursor;
    std::shared_ptr<wake::WakeMonitor> wake;
    // True only if the logind monitor started; wake itself is set either way.
    bool watchingWake = false;
    std::string hostName;
    CaptureFlowsServices services;
    std::shared_ptr<CaptureFlows> flows;
    // Main-thread objects; sessions reach the window only weakly.
    std::unique_ptr<XcbPatternSurfaceFactory> patternSurfaces;
    std::shared_ptr<TestPatternWindow> testPattern;

    explicit Parts(SenderRuntimeBase b) : base(std::move(b)) {}
};

std::unique_ptr<SenderRuntime> SenderRuntime::create(SenderRuntimeBase base, SenderRuntimeOptions options) {
    // On the heap from the start: the topology notifier gets a reference to the notifications
    // member, which must not move when ownership passes to the runtime at the end.
    auto parts = std::make_unique<Parts>(std::move(base));
    auto& log = parts->base.log;
    auto& main = parts->base.main;
    auto& time = parts->base.time;
    const std::string& x = options.display;

    parts->displays = std::make_shared<display::XcbDisplayService>(log, x);
    if (!parts->displays->isConnected()) log.log("display service: the X server cannot be reached");
    auto& services = parts->services;
    services.displays = parts->displays;
    parts->topology = std::make_shared<DisplayTopologyNotifier>(*parts->displays, parts->notifications);
    services.topology = parts->topology;
    services.capture = std::make_shared<capture::X11CaptureService>(log, x);
    services.permissions = std::make_shared<permissions::X11PermissionProbe>(x);
    // X has no per-monitor sleep state a client can read; a blanked screen
    // still captures, so no display ever counts as asleep.
    services.isAsleep = nullptr;

    auto backend = std::make_shared<display::XcbVirtualDisplayBackend>(log, x);
    // Virtual displays live on the X server, not in the process: those a
    // killed run of ours left behind go now, before any session places one.
    backend->removeStaleDisplays();
    services.virtualDisplays = std::make_shared<XcbVirtualDisplayMaker>(std::move(backend), main, log);

    // One sink serves all injectors. Without XTEST makeInputInjector stays empty, so whoever uses
    // it has to test it first.
    auto sink = std::make_shared<input::XTestEventSink>(log, x);
    if (sink->available()) {
        std::weak_ptr<display::XcbDisplayService> weakDisplays = parts->displays;
        // The log and the time source are captured by reference and must outlive this callback and
        // the injectors it makes.
        services.makeInputInjector = [sink, weakDisplays, &log, &time](std::uint32_t id) -> std::shared_ptr<InputSink> {
            // The display service knows each display's pixels per point and
            // whether the pointer can enter it, which the sink alone cannot
            // tell; it keeps them current from its change reports, so a touch
            // asks the server nothing.
            InputInjector::DisplayLookup lookup = [weakDisplays](std::uint32_t display)
                -> std::optional<input::DisplayGeometry> {
                // With no geometry the injector cannot place a touch and presses nothing, though a
                // touch that ends still releases its button; scrolling falls back to a scale of
                // 2.0. The sink's own geometry is not asked, because a lookup is set.
                auto displays = weakDisplays.lock();
                if (!displays) return std::nullopt;
                auto info = displays->cachedDisplay(display);
                if (!info) return std::nullopt;
                const auto& r = info->pixelBounds;
                // Bounds are in pixels, and scale only converts scroll deltas. On a display at x
                // 1920, 2880 wide with scale 2, a touch at 0.5 lands on 1920 + 1440 = 3360, and a
                // scroll of 96 becomes 48 points, one wheel step.
                return input::DisplayGeometry{r.x, r.y, r.width, r.height, double(info->scale), info->pointerReachable};
            };
            return std::make_shared<InjectorInputSink>(std::make_unique<InputInjector>(id, sink, log, time, lookup));
        };
    } else {
        log.log("input: the X server offers no XTEST — the device's input is not injected");
    }

    // CaptureFlows::makeEncoder calls this with the session's queue as delivery, the queue that
    // sendVideo asserts it runs on. A null result makes it log the error text and throw
    // encoderUnavailable.
    services.makeEncoder = [](const EncoderSettings& settings, Executor& delivery,
                              video::VideoEncoder::OutputHandler output,
                              std::string& error) -> std::unique_ptr<video::VideoEncoder> {
        video::EncoderConfig config;
        config.width = settings.width;
        config.height = settings.height;
        config.averageBitRate = clampBitRate(settings.averageBitRate);
        config.maxFrameBytes = settings.maxFrameBytes;
        return video::H264Encoder::create(config, delivery, std::move(output), error);
    };

    parts->patternSurfaces = std::make_unique<XcbPatternSurfaceFactory>(log, x);
    parts->testPattern = std::make_shared<TestPatternWindow>(*parts->displays, *parts->patternSurfaces, main, log);
    // A strong pointer here would let a surviving copy of the services keep the window alive after
    // patternSurfaces, which it refers to, is destroyed.
    std::weak_ptr<TestPatternWindow> weakPattern = parts->testPattern;
    services.showTestPattern = [weakPattern](std::uint32_t display) {
        if (auto window = weakPattern.lock()) window->show(display);
    };

    std::string why;
    std::unique_ptr<platform::cursor::XcbCursorSource> cursor =
        platform::cursor::XcbCursorSource::open(x.empty() ? nullptr : x.c_str(), &why);
    if (cursor) {
        parts->cursor = std::move(cursor);
    } else {
        log.log("cursor reports off: " + why);
    }

    if (options.watchWake) {
        std::string error;
        if (auto logind = wake::LogindWakeMonitor::start({}, error)) {
            parts->wake = std::move(logind);
            parts->watchingWake = true;
        } else {
            log.log("wake notifications unavailable: " + error);
        }
    }
    // Guarantees a monitor, so makeSession can add its observer without a null check.
    if (!parts->wake) parts->wake = std::make_shared<wake::NoWakeMonitor>();

    parts->hostName = options.hostName.empty() ? machineHostName() : options.hostName;
    // Runs after the defaults are set and before CaptureFlows is built, so that CaptureFlows gets
    // the replacements. Swapping services.displays does not redirect the input lookup, the test
    // window or displayBounds, which stay on parts->displays.
    if (options.decorate) options.decorate(services);
    parts->flows = std::make_shared<CaptureFlows>(services);
    return std::unique_ptr<SenderRuntime>(new SenderRuntime(std::move(parts)));
}

SenderRuntime::SenderRuntime(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// Defined here because destroying the unique_ptr needs the complete Parts type.
SenderRuntime::~SenderRuntime() = default;

SenderEnvironment SenderRuntime::environment() const {
    auto& b = parts_->base;
    SenderPlatform platform;
    // Null if the cursor source could not be opened.
    platform.cursor = parts_->cursor;
    platform.hostName = parts_->hostName;
    std::weak_ptr<display::XcbDisplayService> weakDisplays = parts_->displays;
    // In the pointer's coordinates: X reports the pointer in framebuffer
    // pixels, so a double-density display's bounds are its pixel area. Read
    // every 8 ms, so from the list the display service keeps current.
    platform.displayBounds = [weakDisplays](std::uint32_t id) -> std::optional<SenderPlatform::Rect> {
        auto displays = weakDisplays.lock();
        if (!displays) return std::nullopt;
        auto info = displays->cachedDisplay(id);
        if (!info) return std::nullopt;
        const auto& r = info->pixelBounds;
        return SenderPlatform::Rect{double(r.x), double(r.y), double(r.width), double(r.height), double(info->scale)};
    };
    return SenderEnvironment{b.log,     b.settings,    b.main,   b.tasks, b.time, b.secrets, b.usb,
                             parts_->flows, std::move(platform), b.resolver};
}

std::shared_ptr<MacSender> SenderRuntime::makeSession(SenderTransport transport, std::string endpointName,
                                                      CaptureMode mode, StreamQuality quality,
                                                      std::string pairingCode) {
    auto session = MacSender::create(environment(), std::move(transport), std::move(endpointName), mode, quality,
                                     std::move(pairingCode));
    session->displayTopology = std::make_shared<TopologyPolicyAdapter>();
    std::weak_ptr<MacSender> weak = session;
    // The callback holds the session weakly, so a registered observer does not keep it alive; a
    // wake after its end does nothing.
    session->wakeObservers.push_back(parts_->wake->addObserver([weak](const std::string& reason) {
        if (auto s = weak.lock()) s->handleWake(reason);
    }));
    return session;
}

// This reference and the one from captureFlows() point into Parts and are valid only while the
// runtime lives; copy the shared pointer to keep the flows longer.
const CaptureFlowsServices& SenderRuntime::services() const { return parts_->services; }

const std::shared_ptr<CaptureFlows>& SenderRuntime::captureFlows() const { return parts_->flows; }

bool SenderRuntime::watchesWake() const { return parts_->watchingWake; }

}  // namespace sv::sender
