/*
 * Keeps items in a map keyed by the pair of service and account. Public methods take the one mutex
 * for their whole body, and reads, writes and deletes first ask throwIfFailing() whether a failure
 * was injected for them. The inspection helpers skip that check, so a test can still look at the
 * items while operations fail.
 */
#include "platform/keychain/MemorySecretStore.h"

namespace sv::keychain {

// The caller must already hold mutex_, which is not recursive. An entry of status::success counts
// as no failure, which is how failWith() clears one.
void MemorySecretStore::throwIfFailing(Operation op) const {
    if (auto it = failures_.find(op); it != failures_.end() && it->second != status::success)
        throw KeychainError(it->second);
}

std::optional<std::vector<std::uint8_t>> MemorySecretStore::readData(std::string_view service,
                                                                     std::string_view account) {
    std::lock_guard lock(mutex_);
    throwIfFailing(Operation::read);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::nullopt;
    return it->second.data;
}

void MemorySecretStore::writeData(std::span<const std::uint8_t> data, std::string_view service,
                                  std::string_view account, std::string_view label) {
    std::lock_guard lock(mutex_);
    throwIfFailing(Operation::write);
    // Replaces data and label together. A write that was made to fail has thrown before this, so
    // it changes neither the items nor writes_.
    items_[{std::string(service), std::string(account)}] = Item{{data.begin(), data.end()}, std::string(label)};
    ++writes_;
}

void MemorySecretStore::deleteItem(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    throwIfFailing(Operation::remove);
    // Erasing an absent key does nothing, so that is a success.
    items_.erase({std::string(service), std::string(account)});
}

void MemorySecretStore::failWith(Operation op, std::int32_t status) {
    std::lock_guard lock(mutex_);
    failures_[op] = status;
}

std::optional<std::string> MemorySecretStore::label(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::nullopt;
    return it->second.label;
}

std::size_t MemorySecretStore::itemCount(std::string_view service) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // The comparison adds 1 or 0; the account, key.second, is ignored.
    for (auto& [key, item] : items_) n += key.first == service;
    return n;
}

std::size_t MemorySecretStore::writeCount() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

}  // namespace sv::keychain
