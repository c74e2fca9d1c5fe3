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

// The store that holds this user's identity, chosen so that the choice stays
// the same from one launch to the next (`fallbackFolder` defaults to
// $XDG_DATA_HOME/sundervale/secrets):
// - the file store in `fallbackFolder` once it holds items: it was chosen
//   before, and its identity is the one the devices know;
// - otherwise the user's Secret Service (GNOME Keyring, KWallet,
//   KeePassXC...) when one answers on the session bus; the choice is noted in
//   the folder;
// - otherwise, where the Secret Service was chosen before and does not answer
//   now, a store whose every operation fails with status::notAvailable: a
//   fresh identity in the file store would make every device ask for its
//   code again;
// - otherwise (never a Secret Service here) the file store.
std::unique_ptr<SecretStore> makeDefaultSecretStore(std::optional<std::filesystem::path> fallbackFolder = {});

// Where makeDefaultSecretStore notes that the Secret Service was chosen.
std::filesystem::path secretServiceChoiceMarker(const std::filesystem::path& fallbackFolder);

}  // namespace sv::keychain
