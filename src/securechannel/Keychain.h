#pragma once
// The three keychain operations of the secure channel over a SecretStore,
// reporting failures as SecureChannelError::keychain(status).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/keychain/SecretStore.h"

namespace sv::securechannel {

class Keychain {
public:
    explicit Keychain(keychain::SecretStore& store) : store_(store) {}

    // The item's data, or nothing when there is none.
    std::optional<std::vector<std::uint8_t>> readData(std::string_view service, std::string_view account);
    // Replaces the item's data and label, or adds the item.
    void writeData(std::span<const std::uint8_t> data, std::string_view service, std::string_view account,
                   std::string_view label);
    // Deleting an absent item succeeds.
    void deleteItem(std::string_view service, std::string_view account);

private:
    keychain::SecretStore& store_;
};

}  // namespace sv::securechannel
