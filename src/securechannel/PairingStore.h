#pragma once
// The pairing key of every device that completed a handshake, one keychain
// item per device public key.

#include <span>
#include <string>
#include <string_view>

#include "platform/crypto/SecureBytes.h"
#include "securechannel/Keychain.h"

namespace sv::securechannel {

inline constexpr std::string_view pairingService = "com.hollowick.sundervale.pairings.v1";
inline constexpr std::string_view pairingLabelPrefix = "Sundervale pairing: ";

class PairingStore {
public:
    explicit PairingStore(Keychain& keychain) : keychain_(keychain) {}

    // Writes (or replaces) the device's item; the label carries the device's
    // name exactly as it sent it. Throws SecureChannelError::keychain.
    void save(const crypto::SymmetricKey& key, std::span<const std::uint8_t> devicePublicKey,
              std::string_view deviceName);

    // The item's account: sha256Hex of the device's raw public key.
    static std::string account(std::span<const std::uint8_t> devicePublicKey);

private:
    Keychain& keychain_;
};

}  // namespace sv::securechannel
