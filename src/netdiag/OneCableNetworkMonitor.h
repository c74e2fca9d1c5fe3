#pragma once
// Observes the single-cable setup: whether a USB device is attached and
// trusted, whether the control channel runs over USB, whether the phone's
// network interface exists and carries the default route, how many DNS
// servers there are, how the path is rated and what the Internet check found.
// It only observes: it never changes routing, interfaces or settings. Lives on
// the main thread. The controller feeds it through its NetworkMonitorHandle.

#include <memory>
#include <vector>

#include "core/Executor.h"
#include "core/Observable.h"
#include "netdiag/InternetCheck.h"
#include "netdiag/NetworkMonitorHandle.h"
#include "netdiag/OneCableInputs.h"
#include "platform/netconfig/NetworkConfig.h"
#include "platform/netconfig/PathMonitor.h"
#include "usb/UsbmuxDevice.h"

namespace sv::netdiag {

class OneCableNetworkMonitor final : public NetworkMonitorHandle,
                                     public std::enable_shared_from_this<OneCableNetworkMonitor> {
  public:
    static constexpr Duration refreshInterval = std::chrono::seconds(3);
    static constexpr const char* pathQueueName = "sundervale.network-path";

    struct Platform {
        std::shared_ptr<const netconfig::NetworkConfig> config;
        // Delivers on its own queue; the monitor hops to the main thread.
        std::unique_ptr<netconfig::PathMonitor> pathMonitor;
        std::shared_ptr<InternetCheck> internetCheck;
    };

    // The machine's own: the configuration below "/", rtnetlink path changes on
    // the queue "sundervale.network-path", the HTTPS check of the detection page.
    static Platform systemPlatform(TimeSource& time = systemTime());

    // Starts the path monitor, refreshes once and starts the 3-second refresh.
    static std::shared_ptr<OneCableNetworkMonitor> create(Executor& main, Platform platform);
    ~OneCableNetworkMonitor() override;
    OneCableNetworkMonitor(const OneCableNetworkMonitor&) = delete;
    OneCableNetworkMonitor& operator=(const OneCableNetworkMonitor&) = delete;

    // What the rows show; republished on every refresh, changed or not.
    Published<OneCableInputs> inputs;

    // Whether the session's secured control channel runs over USB. Only
    // remembered: the controller calls refresh() after each write.
    void setUsbControlConnected(bool connected) override { usbControlConnected_ = connected; }

    // Reads the configuration again and republishes every field but the
    // Internet check's.
    void refresh() override;
    void updateUSBDevices(const std::vector<usb::UsbmuxDevice>& devices) override;

    // Starts the Internet check unless one is running.
    void runInternetCheck();

    // Opens the desktop's network settings, when a known tool for them is
    // installed; changes no setting itself.
    static void openNetworkSettings();

  private:
    OneCableNetworkMonitor(Executor& main, Platform platform);
    void handlePathUpdate(const netconfig::NetworkPath& path);
    void scheduleTick();
    void finishInternetCheck(bool reachable);

    Executor& main_;
    Platform platform_;
    TimerHandle timer_;

    bool usbDevicePresent_ = false;
    bool usbControlConnected_ = false;
    bool usbDeviceTrusted_ = false;
    bool pathSatisfied_ = false;
    bool pathExpensive_ = false;
    bool pathConstrained_ = false;
};

}  // namespace sv::netdiag
