#include "platform/keychain/SecretStore.h"

#include <sys/stat.h>

#include "core/FileUtil.h"
#include "platform/keychain/FileSecretStore.h"
#include "platform/keychain/LibsecretStore.h"

namespace sv::keychain {

namespace {

// The Secret Service was the store of this user's secrets and does not
// answer now.
class UnavailableSecretStore final : public SecretStore {
  public:
    std::optional<std::vector<std::uint8_t>> readData(std::string_view, std::string_view) override {
        throw KeychainError(status::notAvailable);
    }
    void writeData(std::span<const std::uint8_t>, std::string_view, std::string_view,
                   std::string_view) override {
        throw KeychainError(status::notAvailable);
    }
    void deleteItem(std::string_view, std::string_view) override {
        throw KeychainError(status::notAvailable);
    }
};

bool pathExists(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

KeychainError::KeychainError(std::int32_t status)
    : std::runtime_error("Keyring operation failed (" + std::to_string(status) + ")."), status_(status) {}

std::filesystem::path secretServiceChoiceMarker(const std::filesystem::path& fallbackFolder) {
    return fallbackFolder / "store-is-secret-service";
}

std::unique_ptr<SecretStore> makeDefaultSecretStore(std::optional<std::filesystem::path> fallbackFolder) {
    auto folder = fallbackFolder ? *fallbackFolder : dataHome() / "sundervale" / "secrets";
    auto file = std::make_unique<FileSecretStore>(folder);
    if (file->holdsItems()) return file;
    auto marker = secretServiceChoiceMarker(folder);
    if (LibsecretStore::serviceAnswers()) {
        // Best effort: without the note a later launch with no Secret Service
        // falls back to the file store, as it did before the note existed.
        if (!pathExists(marker) && !makeDirectories(folder, 0700))
            (void)writeFileAtomically(marker, "", 0600);
        return std::make_unique<LibsecretStore>();
    }
    if (pathExists(marker)) return std::make_unique<UnavailableSecretStore>();
    return file;
}

}  // namespace sv::keychain
