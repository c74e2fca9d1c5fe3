// The file secret store's records as read back from disk: a record that is
// cut, oversized in its lengths, or names another item is refused as
// undecodable; nothing else escapes.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "platform/keychain/FileSecretStore.h"
#include "platform/keychain/SecretStore.h"
#include "support/TempFolder.h"

using namespace sv::keychain;

namespace {
constexpr const char* service = "com.hollowick.sundervale.pairings.v1";
constexpr const char* account = "0123456789abcdef";

struct Store {
    sv::fuzz::TempFolder folder{"secrets"};
    FileSecretStore store{folder.path};
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Store s;
    auto path = s.store.itemPath(service, account);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    for (std::size_t written = 0; written < size;) {
        auto n = ::write(fd, data + written, size - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    try {
        (void)s.store.readData(service, account);
        (void)s.store.readLabel(service, account);
    } catch (const KeychainError&) {
    }
    return 0;
}
