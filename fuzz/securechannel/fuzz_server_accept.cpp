/*
 * Runs the shared decode and re-encode check on SecureServerAccept messages.
 */
#include "DecodeRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return decodeRoundTrip<sv::securechannel::SecureServerAccept>(data, size);
}
