#pragma once
// A SecretStore on the freedesktop Secret Service (libsecret): items of one
// schema whose attributes are the service, the account and the label, kept in
// the default collection.

#include "platform/keychain/SecretStore.h"

namespace sv::keychain {

class LibsecretStore : public SecretStore {
public:
    LibsecretStore();

    std::optional<std::vector<std::uint8_t>> readData(std::string_view service, std::string_view account) override;
    void writeData(std::span<const std::uint8_t> data, std::string_view service, std::string_view account,
                   std::string_view label) override;
    void deleteItem(std::string_view service, std::string_view account) override;

    // Whether a Secret Service owns its name on the session bus (or can be
    // started there and opens a session). Never starts a bus itself.
    static bool serviceAnswers();
    // How many items of our schema exist for the service and account (tests).
    std::size_t itemCount(std::string_view service, std::string_view account);
    // The item's label, or nothing (tests).
    std::optional<std::string> label(std::string_view service, std::string_view account);
};

}  // namespace sv::keychain
