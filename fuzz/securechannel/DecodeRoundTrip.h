#pragma once
// Shared body of the message-decoder fuzz targets: decoding untrusted bytes
// never crashes, and whatever decodes encodes again to something that decodes
// to the same fields.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "securechannel/SecureHandshakeMessages.h"

template <class Message>
int decodeRoundTrip(const std::uint8_t* data, std::size_t size) {
    auto message = Message::decode(std::span<const std::uint8_t>(data, size));
    if (!message) return 0;
    auto again = Message::decode(message->encode());
    if (!again || again->encode() != message->encode()) std::abort();
    return 0;
}
