#pragma once
// The network configuration as Linux shows it: interfaces under
// /sys/class/net, the route traffic to the Internet would take (asked of
// `routes`), name servers in /etc/resolv.conf (or, behind a local stub
// resolver, the stub's upstream list). Every file is read below a root
// folder, "/" for the machine itself, a fixture tree in tests. Nothing is
// cached between calls.

#include <filesystem>
#include <memory>

#include "platform/netconfig/NetworkConfig.h"
#include "platform/netconfig/RouteLookup.h"

namespace sv::netconfig {

class LinuxNetworkConfig final : public NetworkConfig {
  public:
    LinuxNetworkConfig(std::filesystem::path root, std::shared_ptr<const RouteLookup> routes);

    std::set<std::string> tetheringInterfaceNames() const override;
    std::optional<std::string> primaryInterface() const override;
    std::vector<std::string> dnsServers() const override;
    NetworkPath currentPath() const override;

    // Administratively up and not reported down by its driver.
    bool isInterfaceUp(const std::string& name) const;
    // An interface of the phone's USB networking driver, or one whose USB
    // device names an iPhone or iPad as its product.
    bool isTetheringInterface(const std::string& name) const;

    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path under(std::string_view absolute) const;
    std::filesystem::path interfaceFolder(const std::string& name) const;

    std::filesystem::path root_;
    std::shared_ptr<const RouteLookup> routes_;
};

}  // namespace sv::netconfig
