/*
 * Computes SHA-256 in one call and writes bytes as hexadecimal text.
 */
#include "platform/crypto/Digest.h"

#include <openssl/evp.h>

#include "platform/crypto/CryptoError.h"

namespace sv::crypto {

Sha256Digest sha256(std::span<const std::uint8_t> data) {
    Sha256Digest out{};
    unsigned int length = 0;
    static const std::uint8_t empty = 0;
    // An empty span may hold a null pointer, so a real address is passed with length 0.
    if (EVP_Digest(data.empty() ? &empty : data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != out.size())
        throwOpenSslError("The digest could not be computed.");
    return out;
}

std::string toHex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        // High nibble first: 0xA7 gives digits[10] and digits[7], so "a7".
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

std::string sha256Hex(std::span<const std::uint8_t> data) { return toHex(sha256(data)); }

}  // namespace sv::crypto
