/*
 * Gives the secure channel its random bytes and hashes, turning a nonzero generator status into an
 * exception so that the caller gets no buffer when filling it failed.
 */
#include "securechannel/SecureData.h"

#include "platform/crypto/Digest.h"
#include "platform/crypto/SecureBytes.h"
#include "securechannel/SecureChannelError.h"

namespace sv::securechannel {

std::vector<std::uint8_t> SecureRandom::bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count, 0);
    if (int status = crypto::fillRandom(out); status != 0) throw SecureChannelError::randomGeneration(status);
    return out;
}

std::string sha256Hex(std::span<const std::uint8_t> data) { return crypto::sha256Hex(data); }

}  // namespace sv::securechannel
