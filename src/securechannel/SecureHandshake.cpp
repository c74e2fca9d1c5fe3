/*
 * Computes what both ends must agree on byte for byte: a transcript of keys, nonces and transport,
 * and a keyed proof over that transcript. Verification computes the proof again and compares it
 * with the received one. Separately from these, a typed pairing code is reduced to its number
 * characters.
 */
#include "securechannel/SecureHandshake.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/crypto/Kdf.h"
#include "securechannel/SecureChannelLabels.h"

namespace sv::securechannel {

namespace {
std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The length prefix fixes where each field ends, so bytes cannot shift between neighbouring fields
// and still give the same transcript. The highest byte goes first: a 32-byte field is preceded by
// 0, 0, 0, 32.
void appendField(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> field) {
    auto n = static_cast<std::uint32_t>(field.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
    out.insert(out.end(), field.begin(), field.end());
}
}  // namespace

std::vector<std::uint8_t> SecureHandshake::transcript(std::span<const std::uint8_t> serverPublicKey,
                                                      std::span<const std::uint8_t> clientPublicKey,
                                                      std::span<const std::uint8_t> serverNonce,
                                                      std::span<const std::uint8_t> clientNonce,
                                                      SecureTransportKind transport) {
    std::vector<std::uint8_t> out;
    // 5 * 4 counts the five length prefixes and the final 4 the longest transport name, "wifi".
    // With 32-byte keys and nonces this is 30 + 20 + 128 + 4 = 182, so the vector need not grow.
    out.reserve(labels::transcript.size() + 5 * 4 + serverPublicKey.size() + clientPublicKey.size() +
                serverNonce.size() + clientNonce.size() + 4);
    auto label = bytesOf(labels::transcript);
    out.insert(out.end(), label.begin(), label.end());
    appendField(out, serverPublicKey);
    appendField(out, clientPublicKey);
    appendField(out, serverNonce);
    appendField(out, clientNonce);
    appendField(out, bytesOf(toString(transport)));
    return out;
}

std::array<std::uint8_t, 32> SecureHandshake::proof(const crypto::SymmetricKey& key, std::string_view label,
                                                    std::span<const std::uint8_t> transcript) {
    // The role label keeps the two proofs apart: under the same key and transcript, one side's
    // proof does not pass as the other's.
    return crypto::HmacSha256(key.bytes()).update(transcript).update(bytesOf(label)).finish();
}

bool SecureHandshake::verifyProof(std::span<const std::uint8_t> received, const crypto::SymmetricKey& key,
                                  std::string_view label, std::span<const std::uint8_t> transcript) {
    if (received.size() != 32) return false;
    return crypto::constantTimeEqual(received, proof(key, label, transcript));
}

std::optional<std::string> SecureHandshake::normalizedPairingCode(std::string_view typed) {
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(typed.data(), static_cast<std::int32_t>(typed.size())));
    UErrorCode status = U_ZERO_ERROR;
    // The root locale makes the splitting independent of the user's language settings.
    std::unique_ptr<icu::BreakIterator> graphemes(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !graphemes) return std::nullopt;
    graphemes->setText(text);
    std::string kept;
    int count = 0;
    // Each round looks at one user-perceived character, the range from start to end. "12-34 56"
    // therefore keeps "123456", while empty text ends the loop at once and fails the count below.
    for (auto start = graphemes->first(), end = graphemes->next(); end != icu::BreakIterator::DONE;
         start = end, end = graphemes->next()) {
        // A character counts as a number by its first scalar (a digit with a
        // combining mark is still a digit).
        if (u_getIntPropertyValue(text.char32At(start), UCHAR_NUMERIC_TYPE) == U_NT_NONE) continue;
        if (++count > 6) return std::nullopt;
        // The whole character is appended, combining marks included, so the result can be longer
        // than six bytes.
        text.tempSubStringBetween(start, end).toUTF8String(kept);
    }
    if (count != 6) return std::nullopt;
    return kept;
}

}  // namespace sv::securechannel
