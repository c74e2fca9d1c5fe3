#include "platform/keychain/SecretStore.h"

#include "core/FileUtil.h"
#include "platform/keychain/FileSecretStore.h"
#include "platform/keychain/LibsecretStore.h"

namespace sv::keychain {

KeychainError::KeychainError(std::int32_t status)
    : std::runtime_error("Keychain operation failed (" + std::to_string(status) + ")."), status_(status) {}

std::unique_ptr<SecretStore> makeDefaultSecretStore(std::optional<std::filesystem::path> fallbackFolder) {
    if (LibsecretStore::serviceAnswers()) return std::make_unique<LibsecretStore>();
    return std::make_unique<FileSecretStore>(fallbackFolder ? *fallbackFolder
                                                            : dataHome() / "sundervale" / "secrets");
}

}  // namespace sv::keychain
