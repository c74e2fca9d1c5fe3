/*
 * Files a pairing key under the hash of the device's public key, so saving again for the same key
 * addresses the same item even when the device's name has changed.
 */
#include "securechannel/PairingStore.h"

#include "securechannel/SecureData.h"

namespace sv::securechannel {

void PairingStore::save(const crypto::SymmetricKey& key, std::span<const std::uint8_t> devicePublicKey,
                        std::string_view deviceName) {
    std::string label(pairingLabelPrefix);
    label += deviceName;
    keychain_.writeData(key.bytes(), pairingService, account(devicePublicKey), label);
}

std::string PairingStore::account(std::span<const std::uint8_t> devicePublicKey) {
    return sha256Hex(devicePublicKey);
}

}  // namespace sv::securechannel
