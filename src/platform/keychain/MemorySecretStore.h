#pragma once
// An in-memory SecretStore for tests, with counters and injectable failures.

#include <map>
#include <mutex>
#include <utility>

#include "platform/keychain/SecretStore.h"

namespace sv::keychain {

class MemorySecretStore : public SecretStore {
public:
    std::optional<std::vector<std::uint8_t>> readData(std::string_view service, std::string_view account) override;
    void writeData(std::span<const std::uint8_t> data, std::string_view service, std::string_view account,
                   std::string_view label) override;
    void deleteItem(std::string_view service, std::string_view account) override;

    // Test helpers.
    enum class Operation { read, write, remove };
    // The next calls of `op` throw KeychainError(status) until cleared with status 0.
    void failWith(Operation op, std::int32_t status);
    std::optional<std::string> label(std::string_view service, std::string_view account) const;
    std::size_t itemCount(std::string_view service) const;
    std::size_t writeCount() const;

private:
    struct Item {
        std::vector<std::uint8_t> data;
        std::string label;
    };
    void throwIfFailing(Operation op) const;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Item> items_;
    std::map<Operation, std::int32_t> failures_;
    std::size_t writes_ = 0;
};

}  // namespace sv::keychain
