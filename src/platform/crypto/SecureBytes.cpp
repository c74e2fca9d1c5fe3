/*
 * Wipes, compares and randomly fills byte buffers through OpenSSL, and gives keys assignments that
 * wipe the old bytes first.
 */
#include "platform/crypto/SecureBytes.h"

#include <climits>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

namespace sv::crypto {

void cleanse(std::span<std::uint8_t> bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

int fillRandom(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        // RAND_bytes takes an int length, so larger buffers are filled in several rounds.
        int chunk = out.size() > INT_MAX ? INT_MAX : static_cast<int>(out.size());
        if (RAND_bytes(out.data(), chunk) != 1) {
            unsigned long code = ERR_peek_error();
            ERR_clear_error();
            // Keeps the low 31 bits so the status is not negative; if they are all 0, -1 still
            // signals failure.
            int status = static_cast<int>(code & INT_MAX);
            return status != 0 ? status : -1;
        }
        out = out.subspan(static_cast<std::size_t>(chunk));
    }
    return 0;
}

SymmetricKey& SymmetricKey::operator=(const SymmetricKey& other) {
    if (this != &other) {
        // Must come before the assignment, which may free the old buffer with the key still in it.
        cleanse(bytes_);
        bytes_ = other.bytes_;
    }
    return *this;
}

SymmetricKey& SymmetricKey::operator=(SymmetricKey&& other) noexcept {
    if (this != &other) {
        cleanse(bytes_);
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

}  // namespace sv::crypto
