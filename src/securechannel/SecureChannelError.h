#pragma once
// The errors of the secure channel, each with a localized description.

#include <cstdint>
#include <exception>
#include <string>

namespace sv::securechannel {

class SecureChannelError : public std::exception {
public:
    enum class Code {
        unexpectedSequence,
        keychain,
        randomGeneration,
        invalidFrame,
        authenticationFailed,
        // A direction has used every sequence number; going on would repeat a nonce.
        sequenceExhausted,
    };

    static SecureChannelError unexpectedSequence(std::uint64_t expected, std::uint64_t received);
    static SecureChannelError keychain(std::int32_t status);
    static SecureChannelError randomGeneration(std::int32_t status);
    static SecureChannelError invalidFrame();
    static SecureChannelError authenticationFailed();
    static SecureChannelError sequenceExhausted();

    Code code() const { return code_; }
    std::uint64_t expected() const { return expected_; }
    std::uint64_t received() const { return received_; }
    std::int32_t status() const { return status_; }

    // The English text as the lookup key, localized and filled in.
    std::string localizedDescription() const;
    // The English text, filled in (for logs).
    const char* what() const noexcept override { return english_.c_str(); }

    friend bool operator==(const SecureChannelError& a, const SecureChannelError& b) {
        return a.code_ == b.code_ && a.expected_ == b.expected_ && a.received_ == b.received_ &&
               a.status_ == b.status_;
    }

private:
    explicit SecureChannelError(Code code, std::uint64_t expected = 0, std::uint64_t received = 0,
                                std::int32_t status = 0);
    std::string describe(bool localized) const;
    Code code_;
    std::uint64_t expected_;
    std::uint64_t received_;
    std::int32_t status_;
    std::string english_;
};

// The localized description of any error the secure channel's operations
// throw (SecureChannelError, keychain and crypto errors), for status texts.
std::string localizedDescription(const std::exception& error);

}  // namespace sv::securechannel
