#pragma once
// The one controller of the application: it owns the monitors the views show,
// at most one streaming session, the Bonjour browser and the USB device
// watcher; it arms, starts, retries, restarts and stops sessions, chooses and
// remembers the connection target, and publishes everything the menu-bar
// panel and the main window display. No toolkit: it lives on the main
// executor, and the application object hosts it through ApplicationShell.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/AppActivation.h"
#include "controller/AppPresentation.h"
#include "controller/ApplicationShell.h"
#include "controller/ConnectionTarget.h"
#include "controller/ControllerSession.h"
#include "controller/LoginItemMonitor.h"
#include "controller/MacPage.h"
#include "controller/MacSetupProgress.h"
#include "controller/PermissionMonitor.h"
#include "core/BootClock.h"
#include "core/Executor.h"
#include "core/Observable.h"
#include "core/Settings.h"
#include "diagnostics/DiagnosticLog.h"
#include "netdiag/NetworkMonitorHandle.h"
#include "platform/loginitem/LoginItemService.h"
#include "platform/net/ServiceBrowser.h"
#include "platform/permissions/PermissionProbe.h"
#include "sender/SenderTypes.h"
#include "updates/UpdateCheckerHandle.h"
#include "usb/UsbmuxDevice.h"

namespace sv::diagnostics {
class DiagnosticLogController;
}

namespace sv::app {

using sender::CaptureMode;
using sender::MacConnectionPhase;
using sender::StreamQuality;

using UsbDeviceList = std::vector<usb::UsbmuxDevice>;

// Everything the controller is built from. The factories run during create(),
// in the order of the controller's sub-objects; a factory left empty gives no
// such object (the controller then skips what it would have told it).
struct SenderControllerEnvironment {
    Executor& main;
    Settings& settings;
    diagnostics::LogSink& log;
    // The 3-second retry waits on it, so a sleep of the machine counts.
    BootClock& bootClock;
    // The application's activation notifications (the monitors refresh on them).
    AppActivation& activation;

    std::function<std::shared_ptr<netdiag::NetworkMonitorHandle>()> makeNetworkMonitor = nullptr;
    std::shared_ptr<loginitem::LoginItemService> loginItems = nullptr;
    std::function<std::shared_ptr<diagnostics::DiagnosticLogController>()> makeDiagnosticLog = nullptr;
    std::function<std::shared_ptr<updates::UpdateCheckerHandle>()> makeUpdateChecker = nullptr;
    std::shared_ptr<permissions::PermissionProbe> permissionProbe = nullptr;
    // Sessions; none: a start fails with a clear error.
    std::shared_ptr<SessionFactory> sessions = nullptr;
    // The Bonjour browser for "_sundervale._tcp"; none: no Wi-Fi targets.
    std::function<std::unique_ptr<net::ServiceBrowser>()> makeBrowser = nullptr;
    // Starts the USB device watcher with the controller's handler and returns
    // what keeps it running; none: no USB device lists.
    std::function<std::shared_ptr<void>(std::function<void(const UsbDeviceList&)>)> makeUsbWatcher = nullptr;
    // May be set later (setShell); none: no window and no interruptions.
    std::shared_ptr<ApplicationShell> shell = nullptr;
    // A line that ends every status text of this launch (why nothing is
    // saved, say); empty: none.
    std::string statusNotice = {};
};

class SenderController final : public std::enable_shared_from_this<SenderController> {
  public:
    // What the launch could not use (the settings file), said alongside every
    // status; empty when nothing is wrong.
    const std::string& statusNotice() const { return statusNotice_; }
    static constexpr const char* serviceType = "_sundervale._tcp";
    static constexpr Duration retryDelay = std::chrono::seconds(3);

    static constexpr const char* presentationKey = "presentation";
    static constexpr const char* modeKey = "mode";
    static constexpr const char* qualityKey = "quality";
    static constexpr const char* hostKey = "host";
    static constexpr const char* portKey = "port";
    static constexpr const char* autostartKey = "autostart";
    static constexpr const char* lastTargetKey = "lastTarget";

    // Creates the sub-objects in order, reads the settings, starts browsing
    // and the USB watcher, and (unless "autostart" is stored as false) arms
    // and starts the first session. Main executor only.
    static std::shared_ptr<SenderController> create(SenderControllerEnvironment environment);
    ~SenderController();
    SenderController(const SenderController&) = delete;
    SenderController& operator=(const SenderController&) = delete;

    // --- Sub-objects, created once, in this order -----------------------------
    const std::shared_ptr<netdiag::NetworkMonitorHandle> oneCableNetwork;
    const std::shared_ptr<LoginItemMonitor> loginItem;
    const std::shared_ptr<diagnostics::DiagnosticLogController> diagnosticLog;
    const std::shared_ptr<updates::UpdateCheckerHandle> updateChecker;
    const std::shared_ptr<PermissionMonitor> permissions;
    const std::unique_ptr<MacSetupProgress> setup;

    // --- Published state (main executor only) -------------------------------
    // Views may assign page, shouldStayArmed, presentation, mode, quality and
    // pairingCode; the controller assigns the rest. Assigning presentation,
    // mode or quality persists it (presentation also sets the activation
    // policy and opens the main window unless it is the menu bar).
    Published<MacPage> page{MacPage::setup};
    Published<MacConnectionPhase> connectionPhase{MacConnectionPhase::waiting};
    Published<bool> shouldStayArmed{false};
    Published<AppPresentation> presentation{AppPresentation::menuBar};
    Published<std::string> status;
    Published<bool> running{false};
    Published<std::vector<net::BrowseResult>> discovered;
    Published<UsbDeviceList> usbDevices;
    Published<ConnectionTarget> target{ConnectionTarget::usb()};
    Published<std::string> pairingCode;
    Published<std::string> pairingMessage;
    Published<std::string> host;
    Published<std::string> port;
    Published<CaptureMode> mode{CaptureMode::mirror};
    Published<StreamQuality> quality{StreamQuality::best};

    // --- Session lifecycle -----------------------------------------------------
    // Starts a new session unless one is running.
    void start();
    // Ends the current session, if any, and makes its callbacks stale.
    void stopSender();
    // Arms and starts, asks the live session to reconnect, or replaces a failed one.
    void connect();
    // Disarms and stops; status "Stopped".
    void stop();
    // Stops and starts again when running or armed.
    void restartIfActive();
    // Starts again with pairingCode when it has exactly six user-perceived characters.
    void submitPairingCode();

    // --- Connection targets -----------------------------------------------------
    // The user's choice; remembered in "lastTarget".
    void selectTarget(const ConnectionTarget& choice);
    // The automatic choice from the current device and Bonjour lists.
    void refreshTarget();
    // Title of the current target (also the session's endpoint name).
    std::string targetTitle() const;
    // Title of the USB choice in the pickers.
    std::string usbOptionTitle() const;

    // --- Reminder gate ----------------------------------------------------------
    // The shell's interface checks, the phase waiting or failed, and no
    // pairing request shown.
    bool isIdleForInterruption() const;

    // --- Hosting ----------------------------------------------------------------
    void setShell(std::shared_ptr<ApplicationShell> shell);
    // The current session, if any (tests and diagnostics).
    const std::shared_ptr<ControllerSession>& sender() const { return sender_; }
    std::uint64_t senderGeneration() const { return senderGeneration_; }

    // Parses the "port" text as the controller does at each start: an optional
    // sign, one or more ASCII digits and nothing else, 0...65535 ("-0" is 0).
    static std::optional<std::uint16_t> parsePort(std::string_view text);
    // User-perceived characters (grapheme clusters) of `text`.
    static std::size_t perceivedLength(std::string_view text);

    // The browser's and the watcher's deliveries (public for the platform
    // adapters and tests; main executor only).
    void discoveredChanged(const std::vector<net::BrowseResult>& results);
    void usbDevicesChanged(const UsbDeviceList& devices);

  private:
    struct Parts;
    explicit SenderController(SenderControllerEnvironment& environment, Parts parts);
    void initialize();
    void installPersistence();
    void startBrowsing();
    void setConnectionPhase(MacConnectionPhase phase);
    void setStatus(const std::string& text);
    void clearUsbControl();
    void handleStartFailure(std::exception_ptr error, std::uint64_t generation);
    void scheduleRetry(std::uint64_t generation);
    std::optional<sender::SenderTransport> buildTransport();
    SessionCallbacks makeCallbacks(std::uint64_t generation, bool isUSB);
    static Flow<void> runStart(std::shared_ptr<SenderController> self,
                               std::shared_ptr<ControllerSession> session, std::uint64_t generation);

    ConnectionTarget restoredUSBTarget() const;
    void setTargetQuietly(const ConnectionTarget& newTarget);
    void saveLastTarget();
    void rememberSecureWiFi();

    Executor& main_;
    Settings& settings_;
    diagnostics::LogSink& log_;
    BootClock& bootClock_;
    std::shared_ptr<SessionFactory> sessions_;
    std::function<std::unique_ptr<net::ServiceBrowser>()> makeBrowser_;
    std::function<std::shared_ptr<void>(std::function<void(const UsbDeviceList&)>)> makeUsbWatcher_;
    std::shared_ptr<ApplicationShell> shell_;
    const std::string statusNotice_;

    std::uint64_t senderGeneration_ = 0;
    std::shared_ptr<ControllerSession> sender_;
    std::unique_ptr<net::ServiceBrowser> browser_;
    std::shared_ptr<void> usbWatcher_;
    const std::string rememberedWiFiKey_ = "rememberedSecureWiFiName";

    TimerHandle retryTimer_;
    std::vector<Subscription> persistence_;
};

}  // namespace sv::app
