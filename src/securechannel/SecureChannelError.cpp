/*
 * Builds the secure channel's errors and turns them into text. The named factories pass a code and
 * its numbers to one private constructor, which composes the English text at once; the localized
 * text is composed anew on each request. Both come from describe(), so log and user wording share
 * one set of templates. The free localizedDescription() routes keychain errors through the same
 * path.
 */
#include "securechannel/SecureChannelError.h"

#include "core/Text.h"
#include "platform/keychain/SecretStore.h"

namespace sv::securechannel {

// describe() reads the other four fields, so english_ must stay declared after them. Storing the
// text lets the noexcept what() return a pointer without formatting anything.
SecureChannelError::SecureChannelError(Code code, std::uint64_t expected, std::uint64_t received,
                                       std::int32_t status)
    : code_(code), expected_(expected), received_(received), status_(status), english_(describe(false)) {}

SecureChannelError SecureChannelError::unexpectedSequence(std::uint64_t expected, std::uint64_t received) {
    return SecureChannelError(Code::unexpectedSequence, expected, received);
}
// The unused sequence numbers stay 0, so two keychain errors compare equal exactly when their
// statuses match.
SecureChannelError SecureChannelError::keychain(std::int32_t status) {
    return SecureChannelError(Code::keychain, 0, 0, status);
}
SecureChannelError SecureChannelError::randomGeneration(std::int32_t status) {
    return SecureChannelError(Code::randomGeneration, 0, 0, status);
}
SecureChannelError SecureChannelError::invalidFrame() {
    return SecureChannelError(Code::invalidFrame);
}
SecureChannelError SecureChannelError::authenticationFailed() {
    return SecureChannelError(Code::authenticationFailed);
}
SecureChannelError SecureChannelError::sequenceExhausted() {
    return SecureChannelError(Code::sequenceExhausted);
}

std::string SecureChannelError::describe(bool localized) const {
    auto text = [&](std::string_view english) { return localized ? tr(english) : std::string(english); };
    switch (code_) {
        case Code::unexpectedSequence:
            // The template is looked up before the numbers go in, so the lookup key keeps its
            // placeholders.
            return formatText(text("Secure frame sequence mismatch (expected %llu, received %llu)."),
                              expected_, received_);
        case Code::keychain:
            // These two are the user's to fix, so they say how.
            if (status_ == keychain::status::interactionNotAllowed)
                return text("The keyring is locked. Unlock it, then connect again.");
            if (status_ == keychain::status::notAvailable)
                return text(
                    "The keyring that holds this computer's identity does not answer. Start it, then "
                    "connect again.");
            return formatText(text("Keyring operation failed (%d)."), status_);
        case Code::randomGeneration:
            return formatText(text("Secure random generation failed (%d)."), status_);
        case Code::invalidFrame:
            return text("The secure frame is invalid.");
        case Code::authenticationFailed:
            return text("The peer could not be authenticated.");
        case Code::sequenceExhausted:
            return text("The secure channel has used up its frame sequence numbers.");
    }
    // Reached only if code_ holds a value outside the enumeration.
    return text("The secure frame is invalid.");
}

std::string SecureChannelError::localizedDescription() const {
    return describe(true);
}

std::string localizedDescription(const std::exception& error) {
    // Must precede the fallback: what() already has its numbers filled in, ending in "(5)." for
    // status 5, while the lookup key ends in "(%d).".
    if (auto* e = dynamic_cast<const SecureChannelError*>(&error)) return e->localizedDescription();
    // Rewrapping the status gives a locked keyring the same advice here.
    if (auto* e = dynamic_cast<const keychain::KeychainError*>(&error))
        return SecureChannelError::keychain(e->status()).localizedDescription();
    return tr(error.what());
}

}  // namespace sv::securechannel
