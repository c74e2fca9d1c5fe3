/*
 * Loads the computer's private key from the keychain or creates and stores one, and derives from
 * it the key shared with a given peer.
 */
#include "securechannel/SecureIdentity.h"

#include "platform/crypto/Kdf.h"
#include "securechannel/SecureChannelLabels.h"

namespace sv::securechannel {

namespace {
std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
}  // namespace

SecureIdentity SecureIdentity::loadOrCreate(Keychain& keychain) {
    if (auto stored = keychain.readData(identityService, identityAccount)) {
        auto key = crypto::X25519PrivateKey::fromRaw(*stored);
        crypto::cleanse(*stored);
        return SecureIdentity(std::move(key));
    }
    auto key = crypto::X25519PrivateKey::generate();
    auto raw = key.rawRepresentation();
    // A failed write ends the call, so no identity is handed out that the next start could not
    // load again. The raw copy is wiped on this path as well as on success.
    try {
        keychain.writeData(raw, identityService, identityAccount, identityLabel);
    } catch (...) {
        crypto::cleanse(raw);
        throw;
    }
    crypto::cleanse(raw);
    return SecureIdentity(std::move(key));
}

crypto::SymmetricKey SecureIdentity::pairingKey(std::span<const std::uint8_t> peerPublicKey, std::string_view salt,
                                                std::span<const std::uint8_t> info) const {
    auto secret = privateKey_.sharedSecret(peerPublicKey);
    // The caller's info comes first and the suffix second; the peer must join them in the same
    // order, since a different info gives a different key.
    std::vector<std::uint8_t> fullInfo(info.begin(), info.end());
    auto suffix = bytesOf(labels::pairingKeyInfoSuffix);
    fullInfo.insert(fullInfo.end(), suffix.begin(), suffix.end());
    auto derived = crypto::hkdfSha256(secret, bytesOf(salt), fullInfo, 32);
    crypto::cleanse(secret);
    // The key has to be built before derived is wiped, or it would be made from wiped bytes.
    crypto::SymmetricKey key(derived);
    crypto::cleanse(derived);
    return key;
}

}  // namespace sv::securechannel
