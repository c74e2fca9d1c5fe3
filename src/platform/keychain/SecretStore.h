#pragma once
// Storage of small secrets (keys) as generic-password items named by a service
// and an account, with a label for people looking at the store. The status
// codes keep the meaning of the platform keychain's: 0 is success, the others
// below are the ones our backends report.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sv::keychain {

namespace status {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t ioError = -36;
inline constexpr std::int32_t param = -50;
inline constexpr std::int32_t notAvailable = -25291;           // no store reachable
inline constexpr std::int32_t interactionNotAllowed = -25308;  // the store is locked
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t decode = -26275;  // an item that is not a byte string / not readable
inline constexpr std::int32_t internal = -26276;
}  // namespace status

class KeychainError : public std::runtime_error {
public:
    explicit KeychainError(std::int32_t status);
    std::int32_t status() const { return status_; }

private:
    std::int32_t status_;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The item's data, or nothing when there is no such item. Throws KeychainError.
    virtual std::optional<std::vector<std::uint8_t>> readData(std::string_view service,
                                                              std::string_view account) = 0;
    // Replaces the data and label of the item, or adds it when there is none;
    // leaves exactly one item for the service and account. Throws KeychainError.
    virtual void writeData(std::span<const std::uint8_t> data, std::string_view service, std::string_view account,
                           std::string_view label) = 0;
    // Deletes the item; an absent item is success. Throws KeychainError.
    virtual void deleteItem(std::string_view service, std::string_view account) = 0;
};

// The user's Secret Service (GNOME Keyring, KWallet, KeePassXC...) when one
// answers on the session bus, else the file store in `fallbackFolder`
// (default: $XDG_DATA_HOME/sundervale/secrets).
std::unique_ptr<SecretStore> makeDefaultSecretStore(std::optional<std::filesystem::path> fallbackFolder = {});

}  // namespace sv::keychain
