#pragma once
// Reading rtnetlink datagrams: does a notification tell of a change to links,
// addresses, routes or routing rules; what did the kernel answer to a route
// request?

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace sv::netconfig {

// True when the datagram holds at least one well-formed link, address, route
// or rule message. Stops at the first malformed header.
bool rtnetlinkSignalsChange(std::span<const std::uint8_t> datagram);

struct RouteReply {
    // The datagram held the answer to the request with this sequence number.
    bool answered = false;
    // The output interface's index when the kernel would send the packet: a
    // unicast route. None for an error answer, or a blackhole, unreachable,
    // prohibit (or any other) route.
    std::optional<std::uint32_t> interfaceIndex;
};

// Looks for the answer to route request `sequence` in a datagram; messages
// of other requests are passed over. Stops at the first malformed header.
RouteReply parseRouteReply(std::span<const std::uint8_t> datagram, std::uint32_t sequence);

}  // namespace sv::netconfig
