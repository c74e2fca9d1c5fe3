/*
 * Makes, imports and exports X25519 private keys and derives shared secrets, with the key held as
 * an OpenSSL object. Generating and importing both end in the private constructor, which takes
 * over a filled Impl. Copies share one reference-counted key object instead of duplicating the
 * secret bytes. Failures surface as CryptoError.
 */
#include "platform/crypto/X25519.h"

#include <algorithm>

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/OpenSslHandles.h"
#include "platform/crypto/SecureBytes.h"

namespace sv::crypto {

struct X25519PrivateKey::Impl {
    detail::PkeyPtr key;
};

X25519PrivateKey::X25519PrivateKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X25519PrivateKey::~X25519PrivateKey() = default;
X25519PrivateKey::X25519PrivateKey(X25519PrivateKey&&) noexcept = default;
X25519PrivateKey& X25519PrivateKey::operator=(X25519PrivateKey&&) noexcept = default;

X25519PrivateKey::X25519PrivateKey(const X25519PrivateKey& other) : impl_(std::make_unique<Impl>()) {
    // Each copy's deleter drops one reference, so one must be added first: the count goes from 1
    // to 2, and the key is freed with its last owner.
    EVP_PKEY_up_ref(other.impl_->key.get());  // keys are immutable once made
    impl_->key.reset(other.impl_->key.get());
}

X25519PrivateKey& X25519PrivateKey::operator=(const X25519PrivateKey& other) {
    // Builds the copy first and then moves it in, so this key stays intact if the allocation
    // throws.
    if (this != &other) *this = X25519PrivateKey(other);
    return *this;
}

X25519PrivateKey X25519PrivateKey::generate() {
    detail::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        throwOpenSslError("The key could not be generated.");
    auto impl = std::make_unique<Impl>();
    // keygen hands over ownership of raw; the Impl is its only owner from here.
    impl->key.reset(raw);
    return X25519PrivateKey(std::move(impl));
}

X25519PrivateKey X25519PrivateKey::fromRaw(std::span<const std::uint8_t> raw) {
    if (raw.size() != keySize) throw CryptoError("The key is not a valid X25519 key.");
    auto impl = std::make_unique<Impl>();
    impl->key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
    if (!impl->key) throwOpenSslError("The key is not a valid X25519 key.");
    return X25519PrivateKey(std::move(impl));
}

X25519Raw X25519PrivateKey::rawRepresentation() const {
    X25519Raw out{};
    // In: the room in out. Out: the bytes written, which must again be 32.
    std::size_t length = out.size();
    if (EVP_PKEY_get_raw_private_key(impl_->key.get(), out.data(), &length) != 1 || length != out.size())
        throwOpenSslError("The key could not be exported.");
    return out;
}

X25519Raw X25519PrivateKey::publicKey() const {
    X25519Raw out{};
    std::size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(impl_->key.get(), out.data(), &length) != 1 || length != out.size())
        throwOpenSslError("The key could not be exported.");
    return out;
}

X25519Raw X25519PrivateKey::sharedSecret(std::span<const std::uint8_t> peerPublicKey) const {
    // The length is checked first because the call below is given keySize, not the span's size.
    if (peerPublicKey.size() != keySize ||
        std::all_of(peerPublicKey.begin(), peerPublicKey.end(), [](std::uint8_t b) { return b == 0; }))
        throw CryptoError("The peer's key is not a valid X25519 public key.");
    detail::PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), keySize));
    if (!peer) throwOpenSslError("The peer's key is not a valid X25519 public key.");
    detail::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(impl_->key.get(), nullptr));
    X25519Raw secret{};
    std::size_t length = secret.size();
    // The order is fixed: the context carries our private key, init selects derivation, then the
    // peer is set, and only then can the secret be derived.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != secret.size()) {
        // Part of the secret may already be written, so it is wiped before the throw.
        cleanse(secret);
        throwOpenSslError("The key agreement failed.");
    }
    static const X25519Raw zeros{};
    // Small-order peer points give zero whatever our key is. The comparison takes constant time
    // because secret is sensitive.
    if (constantTimeEqual(secret, zeros)) throw CryptoError("The key agreement failed.");
    return secret;
}

}  // namespace sv::crypto
