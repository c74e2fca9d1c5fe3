#pragma once
// HMAC-SHA256 (RFC 2104) and HKDF-SHA256 (RFC 5869).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sv::crypto {

using HmacTag = std::array<std::uint8_t, 32>;

// Incremental HMAC-SHA256; a key of any length (also empty).
class HmacSha256 {
public:
    explicit HmacSha256(std::span<const std::uint8_t> key);
    ~HmacSha256();
    HmacSha256(HmacSha256&&) noexcept;
    HmacSha256& operator=(HmacSha256&&) noexcept;

    HmacSha256& update(std::span<const std::uint8_t> data);
    // Ends this computation; the object cannot be updated afterwards.
    HmacTag finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

HmacTag hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// Extract-and-expand. `ikm` must not be empty; an empty salt means the RFC's
// default (hash-length zeros). Throws CryptoError.
std::vector<std::uint8_t> hkdfSha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                                     std::span<const std::uint8_t> info, std::size_t outputLength);

}  // namespace sv::crypto
