// Runs the single-cable network monitor on the machine it finds itself in
// (the namespace test starts it inside a network namespace) with the
// configuration read below the root folder given as its argument and path
// changes from the kernel's rtnetlink notifications and routes asked of the
// kernel. Prints the monitor's inputs, the primary interface and the seven
// rows every time they change, until standard input closes. Also tells the monitor, as the controller would,
// that a trusted device is attached and the control channel runs over USB.

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "core/SerialQueue.h"
#include "netdiag/OneCableDiagnostic.h"
#include "netdiag/OneCableNetworkMonitor.h"
#include "platform/netconfig/LinuxNetworkConfig.h"

using namespace sv;
using namespace sv::netdiag;

namespace {

void print(const OneCableInputs& in, const std::string& primary) {
    std::printf("inputs present=%d default=%d dns=%lld satisfied=%d expensive=%d constrained=%d primary=%s\n",
                in.iPhoneNetworkPresent, in.iPhoneNetworkIsDefault, static_cast<long long>(in.dnsServerCount),
                in.networkPathSatisfied, in.networkPathIsExpensive, in.networkPathIsConstrained,
                primary.c_str());
    for (auto build :
         {&OneCableDiagnostic::usbControl, &OneCableDiagnostic::iPhoneInternet,
          &OneCableDiagnostic::iPhoneNetwork, &OneCableDiagnostic::defaultRoute, &OneCableDiagnostic::dns,
          &OneCableDiagnostic::internet, &OneCableDiagnostic::networkCost}) {
        auto row = build(in);
        std::printf("row %s\t%s\t%s\t%s\n", row.id.c_str(), row.title.c_str(), row.detail.c_str(),
                    std::string(rawValue(row.severity)).c_str());
    }
    std::printf("end\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ROOT\n", argv[0]);
        return 2;
    }
    SerialQueue main("main");
    std::shared_ptr<OneCableNetworkMonitor> monitor;
    Subscription subscription;
    std::optional<std::pair<OneCableInputs, std::string>> lastPrinted;
    main.sync([&] {
        auto config = std::make_shared<netconfig::LinuxNetworkConfig>(
            argv[1], std::make_shared<netconfig::KernelRouteLookup>());
        auto pathMonitor = netconfig::makeSystemPathMonitor(config, OneCableNetworkMonitor::pathQueueName);
        monitor = OneCableNetworkMonitor::create(main, {config, std::move(pathMonitor), nullptr});
        subscription = monitor->inputs.onPublish([&, config](const OneCableInputs& in) {
            auto printed = std::make_pair(in, config->primaryInterface().value_or(""));
            if (lastPrinted == printed) return;
            lastPrinted = printed;
            print(in, printed.second);
        });
        monitor->updateUSBDevices({usb::UsbmuxDevice{1, "00008110-000A", "Ann's iPhone"}});
        monitor->setUsbControlConnected(true);
        monitor->refresh();
    });
    for (std::string line; std::getline(std::cin, line);) {
    }
    main.sync([&] {
        subscription.reset();
        monitor.reset();
    });
    return 0;
}
