#pragma once
// A temporary folder laid out like the parts of a Linux machine that the
// network configuration reader looks at: /sys/class/net with the device
// links the kernel makes, /proc/net's route tables and the resolver files.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/netconfig/RouteLookup.h"

namespace sv::testing {

enum class FixtureInterfaceKind {
    phoneDriver,       // the phone's USB networking driver on an Apple USB device
    iPhoneProduct,     // a generic USB networking driver on a device whose product is "iPhone"
    iPadProduct,       // the same with "iPad"
    otherUsbEthernet,  // a USB Ethernet adapter
    pciEthernet,       // a built-in network card
    virtualLink,       // no device (bridges, veth, tunnels)
};

struct FixtureRoute {
    std::string interfaceName;
    std::uint32_t metric = 0;
};

class NetFixtureTree {
  public:
    NetFixtureTree();
    ~NetFixtureTree();
    NetFixtureTree(const NetFixtureTree&) = delete;
    NetFixtureTree& operator=(const NetFixtureTree&) = delete;

    const std::filesystem::path& root() const { return root_; }

    void addInterface(const std::string& name, FixtureInterfaceKind kind, bool up = true);
    void removeInterface(const std::string& name);
    // Switches the interface on or off (flags) and sets its link state.
    void setUp(const std::string& name, bool up);

    // Rewrites the route tables: default routes as given, plus the routes
    // that are not defaults (a local subnet, loopback's reject route) that
    // the kernel always lists.
    void setIpv4DefaultRoutes(const std::vector<FixtureRoute>& routes);
    void setIpv6DefaultRoutes(const std::vector<FixtureRoute>& routes);

    // Answers route requests from the route tables above as the kernel does
    // when no rule sends traffic elsewhere: by the lowest-metric default.
    std::shared_ptr<const netconfig::RouteLookup> routes() const;

    void setResolvConf(const std::string& text);
    void setSystemdResolvedUpstream(const std::string& text);
    void setNetworkManagerUpstream(const std::string& text);

    void writeFile(const std::filesystem::path& relative, const std::string& text);
    void removeFile(const std::filesystem::path& relative);

  private:
    std::filesystem::path root_;
    int nextUsbPort_ = 1;
};

}  // namespace sv::testing
