#pragma once
// Which way the kernel would send a packet to the Internet, as `ip route get`
// asks it: policy rules and every routing table count, as they do for real
// traffic (a VPN's default route often sits in a table of its own).

#include <optional>
#include <string>

namespace sv::netconfig {

enum class AddressFamily { ipv4, ipv6 };

class RouteLookup {
  public:
    virtual ~RouteLookup() = default;
    // The interface a packet to an address on the Internet would leave by;
    // none when there is no route, or the route drops or refuses the packet.
    virtual std::optional<std::string> outsideInterface(AddressFamily family) const = 0;
};

// Asks the kernel of the caller's network namespace over rtnetlink
// (RTM_GETROUTE). Nothing is sent to the address itself. Any thread.
class KernelRouteLookup final : public RouteLookup {
  public:
    std::optional<std::string> outsideInterface(AddressFamily family) const override;
};

}  // namespace sv::netconfig
