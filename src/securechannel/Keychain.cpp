/*
 * Runs each secret-store operation through one wrapper that turns the store's own exception into
 * the secure channel's error, carrying over only the status number. Other exceptions pass through
 * unchanged.
 */
#include "securechannel/Keychain.h"

#include "securechannel/SecureChannelError.h"

namespace sv::securechannel {

namespace {
// The deduced return type may be void, so one wrapper serves both the read, which returns a value,
// and the two operations that return nothing.
template <class F>
auto translated(F&& f) {
    try {
        return f();
    } catch (const keychain::KeychainError& e) {
        throw SecureChannelError::keychain(e.status());
    }
}
}  // namespace

std::optional<std::vector<std::uint8_t>> Keychain::readData(std::string_view service, std::string_view account) {
    return translated([&] { return store_.readData(service, account); });
}

void Keychain::writeData(std::span<const std::uint8_t> data, std::string_view service, std::string_view account,
                         std::string_view label) {
    translated([&] { store_.writeData(data, service, account, label); });
}

void Keychain::deleteItem(std::string_view service, std::string_view account) {
    translated([&] { store_.deleteItem(service, account); });
}

}  // namespace sv::securechannel
