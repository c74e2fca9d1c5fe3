#pragma once
// What the network diagnostics read of the machine's network configuration:
// the phone's tethering interfaces, the primary interface, the DNS servers and
// how the current path is rated. The Linux implementation reads kernel and
// resolver files; tests point it at fixture trees.

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sv::netconfig {

// How the system rates the current network path.
struct NetworkPath {
    // Traffic to the Internet has a route, through an interface that is up.
    bool satisfied = false;
    // That route (IPv4's, else IPv6's) goes through the phone.
    bool expensive = false;
    // A reduced-data mode is on. Linux has no such mode, so this stays false.
    bool constrained = false;

    bool operator==(const NetworkPath&) const = default;
};

class NetworkConfig {
  public:
    virtual ~NetworkConfig() = default;
    // Names of the network interfaces that an iPhone or iPad provides, each once.
    virtual std::set<std::string> tetheringInterfaceNames() const = 0;
    // The interface IPv4 traffic to the Internet leaves by, else IPv6's.
    virtual std::optional<std::string> primaryInterface() const = 0;
    // The servers the system's resolver sends queries to.
    virtual std::vector<std::string> dnsServers() const = 0;
    virtual NetworkPath currentPath() const = 0;
};

}  // namespace sv::netconfig
