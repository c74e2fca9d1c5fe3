#pragma once
// Key material that wipes itself, constant-time comparison and the system's
// secure random generator.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sv::crypto {

// Overwrites the bytes in a way the compiler may not optimise away.
void cleanse(std::span<std::uint8_t> bytes);

// Equal length and equal contents; the time taken depends only on the length.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Fills `out` from OpenSSL's default DRBG (seeded by the kernel). Returns 0 on
// success, otherwise a non-zero status (the OpenSSL error code, or -1).
int fillRandom(std::span<std::uint8_t> out);

// A symmetric key of any length (most are 32 bytes), wiped when destroyed.
class SymmetricKey {
public:
    SymmetricKey() = default;
    explicit SymmetricKey(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    SymmetricKey(const SymmetricKey&) = default;
    SymmetricKey(SymmetricKey&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SymmetricKey& operator=(const SymmetricKey& other);
    SymmetricKey& operator=(SymmetricKey&& other) noexcept;
    ~SymmetricKey() { cleanse(bytes_); }

    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    // Constant-time.
    friend bool operator==(const SymmetricKey& a, const SymmetricKey& b) {
        return constantTimeEqual(a.bytes_, b.bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace sv::crypto
