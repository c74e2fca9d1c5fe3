#pragma once
// The one error type of the crypto layer: a short English text (looked up with
// sv::tr for display) plus the OpenSSL error code that was at the top of the
// thread's error queue, if any.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sv::crypto {

class CryptoError : public std::runtime_error {
public:
    explicit CryptoError(const std::string& english, std::uint64_t openSslCode = 0)
        : std::runtime_error(english), openSslCode_(openSslCode) {}
    std::uint64_t openSslCode() const { return openSslCode_; }

private:
    std::uint64_t openSslCode_;
};

// Throws CryptoError(english) with the first queued OpenSSL error, and clears
// the queue so later calls on this thread start clean.
[[noreturn]] void throwOpenSslError(const char* english);

}  // namespace sv::crypto
