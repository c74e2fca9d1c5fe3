#pragma once
// The computer's long-term X25519 identity, kept in the keychain.

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/crypto/SecureBytes.h"
#include "platform/crypto/X25519.h"
#include "securechannel/Keychain.h"

namespace sv::securechannel {

inline constexpr std::string_view identityService = "com.hollowick.sundervale.identity";
inline constexpr std::string_view identityAccount = "curve25519-v1";
inline constexpr std::string_view identityLabel = "Sundervale device identity";

class SecureIdentity {
public:
    explicit SecureIdentity(crypto::X25519PrivateKey privateKey) : privateKey_(std::move(privateKey)) {}

    // The stored identity, or a new one that is stored first. A stored item
    // that is not a 32-byte key throws crypto::CryptoError and stays as it is;
    // keychain failures throw SecureChannelError.
    static SecureIdentity loadOrCreate(Keychain& keychain);

    const crypto::X25519PrivateKey& privateKey() const { return privateKey_; }
    // The 32-byte raw public key presented in every handshake.
    crypto::X25519Raw publicKey() const { return privateKey_.publicKey(); }

    // HKDF-SHA256 over the X25519 secret with the peer: salt = the salt's UTF-8
    // bytes, info = `info` followed by the pairing-key info suffix; 32 bytes.
    // Throws crypto::CryptoError for a peer key that is not a valid 32-byte key.
    crypto::SymmetricKey pairingKey(std::span<const std::uint8_t> peerPublicKey, std::string_view salt,
                                    std::span<const std::uint8_t> info) const;

private:
    crypto::X25519PrivateKey privateKey_;
};

}  // namespace sv::securechannel
