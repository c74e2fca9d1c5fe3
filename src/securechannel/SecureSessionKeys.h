#pragma once
// The two directional keys of one secured connection.

#include <cstdint>
#include <span>

#include "platform/crypto/SecureBytes.h"

namespace sv::securechannel {

struct SecureSessionKeys {
    // HKDF-SHA256 with the pairing key as input, the transcript as salt and the
    // two direction labels as info; 32 bytes each.
    SecureSessionKeys(const crypto::SymmetricKey& pairingKey, std::span<const std::uint8_t> transcript);

    crypto::SymmetricKey macToDevice;
    crypto::SymmetricKey deviceToMac;
};

}  // namespace sv::securechannel
