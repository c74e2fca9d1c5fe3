#pragma once
// Reading one datagram of rtnetlink notifications: does it tell of a change
// to links, addresses or routes?

#include <cstddef>
#include <cstdint>
#include <span>

namespace sv::netconfig {

// True when the datagram holds at least one well-formed link, address or
// route message. Stops at the first malformed header.
bool rtnetlinkSignalsChange(std::span<const std::uint8_t> datagram);

}  // namespace sv::netconfig
