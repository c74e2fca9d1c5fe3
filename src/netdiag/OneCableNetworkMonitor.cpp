#include "netdiag/OneCableNetworkMonitor.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>

#include "netdiag/HttpsInternetCheck.h"
#include "netdiag/NetworkSettingsLauncher.h"
#include "platform/netconfig/LinuxNetworkConfig.h"

namespace sv::netdiag {

namespace {

// Only white space and line breaks, in any script's sense of them.
bool isBlank(const std::string& s) {
    std::int32_t i = 0;
    auto length = std::int32_t(s.size());
    while (i < length) {
        UChar32 c;
        // U8_NEXT moves i past a whole code point and sets c negative on malformed UTF-8, which
        // counts as not blank.
        U8_NEXT(s.data(), i, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

}  // namespace

OneCableNetworkMonitor::OneCableNetworkMonitor(Executor& main, Platform platform)
    : main_(main), platform_(std::move(platform)) {}

OneCableNetworkMonitor::Platform OneCableNetworkMonitor::systemPlatform(TimeSource& time) {
    auto config = std::make_shared<netconfig::LinuxNetworkConfig>(
        "/", std::make_shared<netconfig::KernelRouteLookup>());
    auto pathMonitor = netconfig::makeSystemPathMonitor(config, pathQueueName, time);
    return {std::move(config), std::move(pathMonitor),
            std::make_shared<HttpsInternetCheck>(http::HttpsGetter())};
}

// The weak references below need an owning shared_ptr, so this work can't be done in the
// constructor.
std::shared_ptr<OneCableNetworkMonitor> OneCableNetworkMonitor::create(Executor& main, Platform platform) {
    std::shared_ptr<OneCableNetworkMonitor> m(new OneCableNetworkMonitor(main, std::move(platform)));
    if (m->platform_.pathMonitor) {
        // A strong capture would form a cycle, as the monitor owns the path monitor that is given
        // this callback.
        std::weak_ptr<OneCableNetworkMonitor> weak = m;
        Executor* mainExecutor = &main;
        // Runs on the path queue: touch nothing there, take a copy to main.
        m->platform_.pathMonitor->start([weak, mainExecutor](const netconfig::NetworkPath& path) {
            mainExecutor->post([weak, path] {
                if (auto self = weak.lock()) self->handlePathUpdate(path);
            });
        });
    }
    m->refresh();
    m->scheduleTick();
    return m;
}

OneCableNetworkMonitor::~OneCableNetworkMonitor() {
    if (platform_.pathMonitor) platform_.pathMonitor->cancel();
    timer_.cancel();
}

void OneCableNetworkMonitor::scheduleTick() {
    std::weak_ptr<OneCableNetworkMonitor> weak = weak_from_this();
    timer_ = main_.after(refreshInterval, [weak] {
        if (auto self = weak.lock()) {
            // Each timer run arms the next, so the refreshes go on until the monitor is gone.
            self->scheduleTick();
            self->refresh();
        }
    });
}

void OneCableNetworkMonitor::handlePathUpdate(const netconfig::NetworkPath& path) {
    pathSatisfied_ = path.satisfied;
    pathExpensive_ = path.expensive;
    pathConstrained_ = path.constrained;
    refresh();
}

void OneCableNetworkMonitor::refresh() {
    std::set<std::string> names;
    std::optional<std::string> primary;
    std::vector<std::string> servers;
    if (auto& config = platform_.config) {
        names = config->tetheringInterfaceNames();
        primary = config->primaryInterface();
        servers = config->dnsServers();
    }
    // Starting from the published value carries internetCheck over; every other field is
    // overwritten below.
    OneCableInputs next = inputs.get();
    next.usbDevicePresent = usbDevicePresent_;
    next.usbDeviceTrusted = usbDeviceTrusted_;
    next.usbControlConnected = usbControlConnected_;
    next.iPhoneNetworkPresent = !names.empty();
    // With tethering names {usb0} and primary wlan0 this is false, as it is when there is no
    // primary.
    next.iPhoneNetworkIsDefault = primary && names.count(*primary) > 0;
    next.dnsServerCount = std::int64_t(servers.size());
    next.networkPathSatisfied = pathSatisfied_;
    next.networkPathIsExpensive = pathExpensive_;
    next.networkPathIsConstrained = pathConstrained_;
    inputs.set(next);
}

void OneCableNetworkMonitor::updateUSBDevices(const std::vector<usb::UsbmuxDevice>& devices) {
    usbDevicePresent_ = !devices.empty();
    // A non-blank name on one device is enough for trust; a nameless device counts only as
    // present.
    usbDeviceTrusted_ = std::any_of(devices.begin(), devices.end(),
                                    [](const usb::UsbmuxDevice& d) { return d.name && !isBlank(*d.name); });
    refresh();
}

void OneCableNetworkMonitor::runInternetCheck() {
    if (inputs.get().internetCheck == InternetCheckState::checking) return;
    auto next = inputs.get();
    // Published before the check starts, so a second call meets the guard above.
    next.internetCheck = InternetCheckState::checking;
    inputs.set(next);
    if (!platform_.internetCheck) {
        finishInternetCheck(false);
        return;
    }
    // The check keeps the monitor alive until it has written its result; the
    // one reference moves on to the main thread, so the monitor never ends on
    // the check's thread.
    platform_.internetCheck->run([self = shared_from_this()](bool reachable) mutable {
        // Read main_ first: the capture below empties self.
        Executor& main = self->main_;
        main.post([self = std::move(self), reachable] { self->finishInternetCheck(reachable); });
    });
}

void OneCableNetworkMonitor::finishInternetCheck(bool reachable) {
    // Read afresh, because refreshes may have replaced the other fields while the check ran.
    auto next = inputs.get();
    next.internetCheck = reachable ? InternetCheckState::reachable : InternetCheckState::failed;
    inputs.set(next);
}

void OneCableNetworkMonitor::openNetworkSettings() {
    const char* path = std::getenv("PATH");
    launchNetworkSettings(path ? path : "");
}

}  // namespace sv::netdiag
