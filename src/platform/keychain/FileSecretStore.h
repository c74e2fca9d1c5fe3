#pragma once
// A SecretStore in a private folder, for machines where no Secret Service
// runs: the folder is 0700, each item is one 0600 file named by a hash of its
// service and account, replaced atomically and never reached through a link.

#include <filesystem>

#include "platform/keychain/SecretStore.h"

namespace sv::keychain {

class FileSecretStore : public SecretStore {
public:
    explicit FileSecretStore(std::filesystem::path folder);

    std::optional<std::vector<std::uint8_t>> readData(std::string_view service, std::string_view account) override;
    void writeData(std::span<const std::uint8_t> data, std::string_view service, std::string_view account,
                   std::string_view label) override;
    void deleteItem(std::string_view service, std::string_view account) override;

    const std::filesystem::path& folder() const { return folder_; }
    // Whether any item file is in the folder (readable or not).
    bool holdsItems() const;
    // The file that holds the item (it may not exist).
    std::filesystem::path itemPath(std::string_view service, std::string_view account) const;
    // The label stored with the item, or nothing. Throws KeychainError.
    std::optional<std::string> readLabel(std::string_view service, std::string_view account) const;

private:
    struct Record;
    std::optional<Record> readRecord(std::string_view service, std::string_view account) const;
    void prepareFolder() const;
    std::filesystem::path folder_;
};

}  // namespace sv::keychain
