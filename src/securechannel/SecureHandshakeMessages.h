#pragma once
// The four JSON messages of the handshake. Decoding is strict about what is
// there (every key required with its JSON type, integers as JSON integers,
// Base64 with padding, known enum spellings) and ignores unknown keys; it
// checks no values: the handshake driver does.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sv::securechannel {

using Bytes = std::vector<std::uint8_t>;

enum class SecureTransportKind { usb, wifi };
enum class SecurePairingMode { paired, code, usbTrust };

std::string_view toString(SecureTransportKind kind);
std::string_view toString(SecurePairingMode mode);
std::optional<SecureTransportKind> transportKindFromString(std::string_view text);
std::optional<SecurePairingMode> pairingModeFromString(std::string_view text);

struct SecureServerHello {
    std::string type;
    std::int64_t version = 0;
    Bytes publicKey;
    Bytes nonce;
    SecureTransportKind transport = SecureTransportKind::usb;
    std::string deviceName;

    static std::optional<SecureServerHello> decode(std::span<const std::uint8_t> json);
    static std::optional<SecureServerHello> decode(std::string_view json);
    std::string encode() const;
};

struct SecureClientHello {
    std::string type;
    std::int64_t version = 0;
    Bytes publicKey;
    Bytes nonce;
    SecurePairingMode mode = SecurePairingMode::paired;
    Bytes proof;
    std::string deviceName;

    static std::optional<SecureClientHello> decode(std::span<const std::uint8_t> json);
    static std::optional<SecureClientHello> decode(std::string_view json);
    std::string encode() const;
};

struct SecureServerAccept {
    std::string type;
    std::int64_t version = 0;
    Bytes proof;

    static std::optional<SecureServerAccept> decode(std::span<const std::uint8_t> json);
    static std::optional<SecureServerAccept> decode(std::string_view json);
    std::string encode() const;
};

struct SecureHandshakeFailure {
    std::string type;
    std::int64_t version = 0;
    std::string code;
    std::string message;

    static std::optional<SecureHandshakeFailure> decode(std::span<const std::uint8_t> json);
    static std::optional<SecureHandshakeFailure> decode(std::string_view json);
    std::string encode() const;
};

}  // namespace sv::securechannel
