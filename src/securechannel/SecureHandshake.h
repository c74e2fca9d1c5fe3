#pragma once
// The computations both ends of the handshake share: the transcript that binds
// it, the proofs, and the normalisation of a typed pairing code.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/SecureBytes.h"
#include "securechannel/SecureHandshakeMessages.h"

namespace sv::securechannel {

struct SecureHandshake {
    // The transcript label, then the device's public key, the computer's public
    // key, the device's nonce, the computer's nonce and the transport name, each
    // after its length as a 32-bit big-endian number (181 bytes over USB, 182
    // over Wi-Fi for 32-byte keys and nonces).
    static std::vector<std::uint8_t> transcript(std::span<const std::uint8_t> serverPublicKey,
                                                std::span<const std::uint8_t> clientPublicKey,
                                                std::span<const std::uint8_t> serverNonce,
                                                std::span<const std::uint8_t> clientNonce,
                                                SecureTransportKind transport);

    // HMAC-SHA256 keyed with the pairing key over the transcript followed by
    // the role label (labels::macProof or labels::deviceProof).
    static std::array<std::uint8_t, 32> proof(const crypto::SymmetricKey& key, std::string_view label,
                                              std::span<const std::uint8_t> transcript);
    // Constant-time; a proof of any length other than 32 is invalid.
    static bool verifyProof(std::span<const std::uint8_t> proof, const crypto::SymmetricKey& key,
                            std::string_view label, std::span<const std::uint8_t> transcript);

    // Keeps the user-perceived characters that Unicode classifies as numbers
    // (any script; not converted to ASCII) and returns them as UTF-8 when
    // exactly six remain, otherwise nothing.
    static std::optional<std::string> normalizedPairingCode(std::string_view typed);
};

}  // namespace sv::securechannel
