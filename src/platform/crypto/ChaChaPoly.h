#pragma once
// ChaCha20-Poly1305 (RFC 8439) with one key and one reusable OpenSSL context.
// Not thread-safe: give each direction of a channel its own object, or
// serialise calls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace sv::crypto {

class ChaChaPoly {
public:
    static constexpr std::size_t keySize = 32;
    static constexpr std::size_t nonceSize = 12;
    static constexpr std::size_t tagSize = 16;
    using Nonce = std::array<std::uint8_t, nonceSize>;
    using Tag = std::array<std::uint8_t, tagSize>;

    // Throws CryptoError when the key is not 32 bytes.
    explicit ChaChaPoly(std::span<const std::uint8_t> key);
    ~ChaChaPoly();
    ChaChaPoly(ChaChaPoly&&) noexcept;
    ChaChaPoly& operator=(ChaChaPoly&&) noexcept;

    // Encrypts `plaintext` into `ciphertext` (same size; may be the very same
    // bytes, not a partial overlap) and writes the tag. Throws CryptoError.
    void seal(const Nonce& nonce, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
              std::span<std::uint8_t> ciphertext, std::span<std::uint8_t, tagSize> tag);

    // Decrypts and verifies. Returns false when the tag does not verify or the
    // sizes do not match; `plaintext` is then wiped, so no unauthenticated byte
    // is left behind. Same aliasing rule as seal.
    [[nodiscard]] bool open(const Nonce& nonce, std::span<const std::uint8_t> aad,
                            std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> tag,
                            std::span<std::uint8_t> plaintext);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sv::crypto
