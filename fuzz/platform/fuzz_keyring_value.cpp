// A secret the Secret Service hands back to the keyring store, which any
// program of the user can have stored under our attributes, and what the
// secure channel makes of it: the store passes on every byte whatever the
// content type; the identity loads from exactly 32 bytes and otherwise fails
// without touching the stored item; a pairing secret of any length gives a
// proof that verifies, and session keys unless it is empty.
//
// The first byte picks the content type, the rest is the secret.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/SecureBytes.h"
#include "platform/keychain/MemorySecretStore.h"
#include "platform/keychain/SecretServiceValue.h"
#include "securechannel/Keychain.h"
#include "securechannel/SecureHandshake.h"
#include "securechannel/SecureIdentity.h"
#include "securechannel/SecureSessionKeys.h"

using namespace sv;

namespace {

constexpr const char* contentTypes[] = {"application/octet-stream", "text/plain", "",
                                        "text/plain; charset=utf8"};

struct Value {
    SecretValue* value;
    ~Value() { secret_value_unref(value); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char* contentType = contentTypes[data[0] % std::size(contentTypes)];
    std::vector<std::uint8_t> secret(data + 1, data + size);

    Value value{
        secret_value_new(reinterpret_cast<const gchar*>(secret.data()), gssize(secret.size()), contentType)};
    if (keychain::secretServiceValueBytes(value.value) != secret) std::abort();

    // The identity, as the session loads it at start.
    keychain::MemorySecretStore store;
    store.writeData(secret, securechannel::identityService, securechannel::identityAccount, "identity");
    securechannel::Keychain keychain(store);
    bool loaded = false;
    try {
        (void)securechannel::SecureIdentity::loadOrCreate(keychain);
        loaded = true;
    } catch (const std::exception&) {
    }
    if (loaded != (secret.size() == 32)) std::abort();
    if (store.readData(securechannel::identityService, securechannel::identityAccount) != secret ||
        store.writeCount() != 1)
        std::abort();

    // A stored pairing secret, as the handshake uses it: any secret makes a
    // proof that verifies; session keys come from any but the empty one,
    // which the handshake refuses with the reason.
    crypto::SymmetricKey key(secret);
    static const std::vector<std::uint8_t> transcript(160, 0x5A);
    auto proof = securechannel::SecureHandshake::proof(key, "proof", transcript);
    if (!securechannel::SecureHandshake::verifyProof(proof, key, "proof", transcript)) std::abort();
    try {
        securechannel::SecureSessionKeys keys(key, transcript);
        if (secret.empty() || keys.macToDevice.size() != 32 || keys.deviceToMac.size() != 32 ||
            keys.macToDevice == keys.deviceToMac)
            std::abort();
    } catch (const crypto::CryptoError&) {
        if (!secret.empty()) std::abort();
    }
    return 0;
}
