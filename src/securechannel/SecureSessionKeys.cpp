/*
 * Derives one key per direction from the same pairing key and transcript; the label is the sole
 * input that differs, so it alone keeps the two keys apart. Both ends need identical inputs to
 * arrive at matching keys.
 */
#include "securechannel/SecureSessionKeys.h"

#include <string_view>

#include "platform/crypto/Kdf.h"
#include "securechannel/SecureChannelLabels.h"

namespace sv::securechannel {

namespace {
crypto::SymmetricKey derive(const crypto::SymmetricKey& pairingKey, std::span<const std::uint8_t> transcript,
                            std::string_view label) {
    auto bytes = crypto::hkdfSha256(pairingKey.bytes(), transcript,
                                    {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()}, 32);
    crypto::SymmetricKey key(bytes);
    // Wipes the raw HKDF output once the key has been built from it.
    crypto::cleanse(bytes);
    return key;
}
}  // namespace

SecureSessionKeys::SecureSessionKeys(const crypto::SymmetricKey& pairingKey, std::span<const std::uint8_t> transcript)
    : macToDevice(derive(pairingKey, transcript, labels::macToDeviceKey)),
      deviceToMac(derive(pairingKey, transcript, labels::deviceToMacKey)) {}

}  // namespace sv::securechannel
