#pragma once
// The production wiring of streaming sessions on X11: builds the real capture,
// display, virtual-display, input, encoder, permission, wake, cursor and
// test-pattern services once, and makes sessions that use them.
//
// Lifetimes: the runtime owns every service. Sessions hold the capture half
// (and through it the services they call from other threads) by shared_ptr,
// so a session that outlives the runtime still finds them; the main-thread
// objects (the test pattern window) stay with the runtime and are reached
// only weakly. The references in SenderRuntimeBase must outlive the runtime
// and every session it made.

#include "core/Executor.h"
#include "core/Settings.h"
#include "core/Time.h"
#include "diagnostics/DiagnosticLog.h"
#include "sender/MacSender.h"
#include "sender/flows/CaptureFlows.h"

#include <functional>
#include <memory>
#include <string>

namespace sv::keychain {
class SecretStore;
}
namespace sv::wake {
class WakeMonitor;
}

namespace sv::sender {

// What the application supplies: its log, settings, executors and clock, the
// keychain and the USB dialer.
struct SenderRuntimeBase {
    diagnostics::LogSink& log;
    Settings& settings;
    Executor& main;
    Executor& tasks;
    TimeSource& time;
    std::shared_ptr<keychain::SecretStore> secrets;
    std::shared_ptr<UsbDialer> usb;  // none: USB dials fail
    // Bonjour services of Wi-Fi transports; none: such dials fail.
    std::shared_ptr<net::ServiceResolver> resolver = nullptr;
};

struct SenderRuntimeOptions {
    // The X display; empty: $DISPLAY.
    std::string display;
    // Follow logind's sleep signal on the system bus (a session refreshes its
    // capture after a wake). Where no bus or no logind answers, nothing is
    // reported.
    bool watchWake = true;
    // The name the device shows for this computer; empty: the host name.
    std::string hostName;
    // Runs once on the services before the capture half is built: tools and
    // tests wrap a service here (a tap on captured frames, an encoder probe).
    std::function<void(CaptureFlowsServices&)> decorate;
};

class SenderRuntime {
public:
    // Call on the main thread. Services that cannot start (no X server, no
    // XTEST) are left out and logged; the sessions then report what is missing.
    static std::unique_ptr<SenderRuntime> create(SenderRuntimeBase base, SenderRuntimeOptions options = {});
    ~SenderRuntime();
    SenderRuntime(const SenderRuntime&) = delete;
    SenderRuntime& operator=(const SenderRuntime&) = delete;

    // A session wired to the services, with its display-topology record and
    // its wake observer installed; not started.
    std::shared_ptr<MacSender> makeSession(SenderTransport transport, std::string endpointName, CaptureMode mode,
                                           StreamQuality quality, std::string pairingCode = {});

    // What sessions are built from.
    SenderEnvironment environment() const;
    const CaptureFlowsServices& services() const;
    const std::shared_ptr<CaptureFlows>& captureFlows() const;
    // True when the wake signal is followed (logind answered on the bus).
    bool watchesWake() const;

    struct Parts;

private:
    explicit SenderRuntime(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace sv::sender
