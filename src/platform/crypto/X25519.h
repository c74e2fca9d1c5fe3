#pragma once
// X25519 key agreement (RFC 7748) with 32-byte raw keys.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace sv::crypto {

using X25519Raw = std::array<std::uint8_t, 32>;

class X25519PrivateKey {
public:
    static constexpr std::size_t keySize = 32;

    // A fresh key from the secure random generator. Throws CryptoError.
    static X25519PrivateKey generate();
    // The 32-byte raw form; any other length throws CryptoError.
    static X25519PrivateKey fromRaw(std::span<const std::uint8_t> raw);

    ~X25519PrivateKey();
    X25519PrivateKey(X25519PrivateKey&&) noexcept;
    X25519PrivateKey& operator=(X25519PrivateKey&&) noexcept;
    X25519PrivateKey(const X25519PrivateKey&);
    X25519PrivateKey& operator=(const X25519PrivateKey&);

    // The raw private key: handle with care, wipe copies (see cleanse).
    X25519Raw rawRepresentation() const;
    X25519Raw publicKey() const;

    // The 32-byte shared secret with a peer's raw public key. Throws CryptoError
    // when the peer key is not 32 bytes, is all zero, or gives an all-zero
    // secret (a small-order point), so a peer cannot force a known secret.
    X25519Raw sharedSecret(std::span<const std::uint8_t> peerPublicKey) const;

private:
    struct Impl;
    explicit X25519PrivateKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace sv::crypto
