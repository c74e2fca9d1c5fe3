// Decoding a SecureServerHello from untrusted bytes never crashes, and whatever
// decodes encodes again to something that decodes to the same fields.
#include <cstdlib>

#include "securechannel/SecureHandshakeMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using sv::securechannel::SecureServerHello;
    auto message = SecureServerHello::decode(std::span<const std::uint8_t>(data, size));
    if (!message) return 0;
    auto again = SecureServerHello::decode(message->encode());
    if (!again || again->encode() != message->encode()) std::abort();
    return 0;
}
