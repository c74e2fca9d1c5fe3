#pragma once
// Default routes read from the kernel's route tables as /proc/net/route and
// /proc/net/ipv6_route print them. Malformed lines are skipped.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sv::netconfig {

struct DefaultRoute {
    std::string interfaceName;
    std::uint32_t metric = 0;

    bool operator==(const DefaultRoute&) const = default;
};

// Usable default routes (up, not a reject route, not on loopback), in the
// order the table lists them.
std::vector<DefaultRoute> parseIpv4DefaultRoutes(std::string_view procNetRoute);
std::vector<DefaultRoute> parseIpv6DefaultRoutes(std::string_view procNetIpv6Route);

// The interface of the route with the lowest metric (the first listed on a
// tie); empty when there is none.
std::string lowestMetricInterface(const std::vector<DefaultRoute>& routes);

// A name the kernel could have given an interface: 1 to 15 bytes, no '/',
// no white space, not "." or "..". Names read from files are checked before
// they become part of a path.
bool isValidInterfaceName(std::string_view name);

}  // namespace sv::netconfig
