#pragma once
// What the keyring store takes from a secret the Secret Service hands back.
// Any program of the user can store an item with our schema's attributes, or
// change the secret of ours, so the value is outside input.

#include <libsecret/secret.h>

#include <cstdint>
#include <vector>

namespace sv::keychain {

// Every byte of the secret, whatever content type it was stored with. Throws
// KeychainError(status::decode) for a missing secret or one without bytes.
std::vector<std::uint8_t> secretServiceValueBytes(SecretValue* value);

}  // namespace sv::keychain
