// Known-answer tests of the crypto wrappers against the RFC test vectors, plus
// the refusals that protect the key agreement and the cipher's aliasing rules.

#include <gtest/gtest.h>

#include <set>

#include "platform/crypto/ChaChaPoly.h"
#include "platform/crypto/CryptoError.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Kdf.h"
#include "platform/crypto/SecureBytes.h"
#include "platform/crypto/X25519.h"
#include "support/Hex.h"

namespace sv::crypto {
namespace {

using sv::testing::bytesOf;
using sv::testing::fromHex;

// Copies a result into a vector so that it can be compared with what fromHex gives; std::span has
// no operator==.
std::vector<std::uint8_t> vec(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }
// Half-open run of byte values: range(0xf0, 0xfa) gives the ten bytes f0 to f9. The counter is an
// int, so `to` can be 0x100 and the run ends after ff, where a byte counter would wrap to 0 and
// never finish.
std::vector<std::uint8_t> range(int from, int to) {
    std::vector<std::uint8_t> v;
    for (int i = from; i < to; ++i) v.push_back(static_cast<std::uint8_t>(i));
    return v;
}

// Feeds each scalar in as a private key and each u-coordinate as a peer key. The scalars are not
// clamped: the first begins with a5, whose low three bits have to be cleared, giving a0, before
// multiplying, so the expected output covers the clamping as well.
TEST(X25519Test, Rfc7748ScalarMultiplication) {
    struct Case {
        const char* scalar;
        const char* u;
        const char* out;
    } cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        // The u-coordinate's top bit is set and must be ignored.
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (auto& c : cases) {
        auto key = X25519PrivateKey::fromRaw(fromHex(c.scalar));
        EXPECT_EQ(vec(key.sharedSecret(fromHex(c.u))), fromHex(c.out)) << c.scalar;
    }
}

TEST(X25519Test, Rfc7748DiffieHellman) {
    auto alice = X25519PrivateKey::fromRaw(fromHex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
    auto bob = X25519PrivateKey::fromRaw(fromHex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
    EXPECT_EQ(vec(alice.publicKey()), fromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
    EXPECT_EQ(vec(bob.publicKey()), fromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
    auto shared = fromHex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(vec(alice.sharedSecret(bob.publicKey())), shared);
    EXPECT_EQ(vec(bob.sharedSecret(alice.publicKey())), shared);
    // The raw form comes back exactly as given, first byte 77 and not the clamped 70, so import
    // followed by export changes nothing.
    EXPECT_EQ(vec(alice.rawRepresentation()),
              fromHex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
}

TEST(X25519Test, RefusesMalformedAndSmallOrderPeerKeys) {
    auto key = X25519PrivateKey::generate();
    // The first three entries fail on length; the 32-byte ones have the right length and must be
    // refused for their value. An all-zero secret would not depend on our private key, so it must
    // not be returned as a result.
    std::vector<std::vector<std::uint8_t>> bad = {
        {},
        std::vector<std::uint8_t>(31, 9),
        std::vector<std::uint8_t>(33, 9),
        std::vector<std::uint8_t>(32, 0),
        // u = 1 and a point of order 8: both give an all-zero secret.
        fromHex("0100000000000000000000000000000000000000000000000000000000000000"),
        fromHex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
    };
    for (auto& peer : bad) EXPECT_THROW((void)key.sharedSecret(peer), CryptoError) << toHex(peer);
    EXPECT_THROW(X25519PrivateKey::fromRaw(std::vector<std::uint8_t>(31, 1)), CryptoError);
    EXPECT_THROW(X25519PrivateKey::fromRaw(std::vector<std::uint8_t>(33, 1)), CryptoError);
}

TEST(X25519Test, GeneratedKeysDifferAndRoundTripThroughRawForm) {
    auto a = X25519PrivateKey::generate(), b = X25519PrivateKey::generate();
    EXPECT_NE(a.publicKey(), b.publicKey());
    auto copy = X25519PrivateKey::fromRaw(a.rawRepresentation());
    EXPECT_EQ(copy.publicKey(), a.publicKey());
    EXPECT_EQ(a.sharedSecret(b.publicKey()), b.sharedSecret(a.publicKey()));
}

// The lengths are not multiples of the 32-byte hash output: 42 bytes take one block and 10 bytes
// of a second, 82 take two and 18 bytes of a third. The last case leaves salt and info empty.
TEST(HkdfTest, Rfc5869Sha256Cases) {
    struct Case {
        std::vector<std::uint8_t> ikm, salt, info;
        std::size_t length;
        const char* okm;
    } cases[] = {
        {std::vector<std::uint8_t>(22, 0x0b), range(0, 13), range(0xf0, 0xfa), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {range(0, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
         "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {std::vector<std::uint8_t>(22, 0x0b), {}, {}, 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (auto& c : cases) EXPECT_EQ(hkdfSha256(c.ikm, c.salt, c.info, c.length), fromHex(c.okm)) << c.okm;
}

// Keys of 4 and 20 bytes are shorter than SHA-256's 64-byte block and are padded; those of 131
// bytes are longer and are hashed first, so both ways of preparing the key are covered.
TEST(HmacTest, Rfc4231Sha256Cases) {
    struct Case {
        std::vector<std::uint8_t> key, data;
        const char* mac;
    } cases[] = {
        {std::vector<std::uint8_t>(20, 0x0b), bytesOf("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::vector<std::uint8_t>(20, 0xaa), std::vector<std::uint8_t>(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {std::vector<std::uint8_t>(131, 0xaa), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::vector<std::uint8_t>(131, 0xaa),
         bytesOf("This is a test using a larger than block-size key and a larger than block-size data. The key "
                 "needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(vec(hmacSha256(c.key, c.data)), fromHex(c.mac));
        // Fed in two pieces, the same tag.
        auto half = c.data.size() / 2;
        // The cut is at half the length rounded down and the second piece takes the rest, so an
        // odd length loses no byte.
        auto split = HmacSha256(c.key)
                         .update(std::span(c.data).first(half))
                         .update(std::span(c.data).subspan(half))
                         .finish();
        EXPECT_EQ(vec(split), fromHex(c.mac));
    }
}

// b differs from a only in its last byte and c is a prefix of a, so a comparison that skips the
// end or ignores the length would fail here. Two empty inputs count as equal.
TEST(ConstantTimeEqualTest, ComparesLengthAndContents) {
    auto a = fromHex("00112233"), b = fromHex("00112234"), c = fromHex("001122");
    EXPECT_TRUE(constantTimeEqual(a, a));
    EXPECT_FALSE(constantTimeEqual(a, b));
    EXPECT_FALSE(constantTimeEqual(a, c));
    EXPECT_TRUE(constantTimeEqual({}, {}));
}

// GoogleTest builds a new fixture for each test, so a test can change these vectors without
// affecting the next. The message is 114 bytes, one full 64-byte cipher block and a partial one of
// 50, so a cut keystream block is exercised too.
class ChaChaPolyTest : public ::testing::Test {
protected:
    // RFC 8439 section 2.8.2.
    std::vector<std::uint8_t> key = range(0x80, 0xa0);
    ChaChaPoly::Nonce nonce{0x07, 0x00, 0x00, 0x00, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
    std::vector<std::uint8_t> aad = fromHex("50515253c0c1c2c3c4c5c6c7");
    std::vector<std::uint8_t> plaintext = bytesOf(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
        "would be it.");
    std::vector<std::uint8_t> ciphertext = fromHex(
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e"
        "060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576"
        "d26586cec64b6116");
    std::vector<std::uint8_t> tag = fromHex("1ae10b594f09e26a7e902ecbd0600691");
};

TEST_F(ChaChaPolyTest, Rfc8439SealIntoSeparateBufferAndInPlace) {
    ChaChaPoly cipher(key);
    std::vector<std::uint8_t> out(plaintext.size());
    ChaChaPoly::Tag t{};
    cipher.seal(nonce, aad, plaintext, out, t);
    EXPECT_EQ(out, ciphertext);
    EXPECT_EQ(vec(t), tag);

    // Input and output are the same buffer here, which the cipher accepts; the plaintext is copied
    // first because sealing overwrites it.
    auto inPlace = plaintext;
    ChaChaPoly::Tag t2{};
    cipher.seal(nonce, aad, inPlace, inPlace, t2);  // the context is reused between calls
    EXPECT_EQ(inPlace, ciphertext);
    EXPECT_EQ(vec(t2), tag);
}

TEST_F(ChaChaPolyTest, Rfc8439OpenAndRefusalsWipeTheOutput) {
    ChaChaPoly cipher(key);
    std::vector<std::uint8_t> out(ciphertext.size());
    ASSERT_TRUE(cipher.open(nonce, aad, ciphertext, tag, out));
    EXPECT_EQ(out, plaintext);

    auto badTag = tag;
    // Each copy differs in a single bit, so tag, associated data, ciphertext and nonce are shown
    // to be authenticated one by one.
    badTag[15] ^= 1;
    auto badAad = aad;
    badAad[0] ^= 0x80;
    auto badCipher = ciphertext;
    badCipher[40] ^= 4;
    auto badNonce = nonce;
    badNonce[11] ^= 1;
    EXPECT_FALSE(cipher.open(nonce, aad, ciphertext, badTag, out));
    // out still held the plaintext of the successful open, so the zeros come from the failed call
    // wiping it.
    EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), 0));
    EXPECT_FALSE(cipher.open(nonce, badAad, ciphertext, tag, out));
    EXPECT_FALSE(cipher.open(nonce, aad, badCipher, tag, out));
    EXPECT_FALSE(cipher.open(badNonce, aad, ciphertext, tag, out));
    // A tag of 15 bytes is refused although its bytes are right; a shortened tag would be easier
    // to forge.
    EXPECT_FALSE(cipher.open(nonce, aad, ciphertext, std::span(tag).first(15), out));
    // A failure leaves the context usable.
    auto inPlace = ciphertext;
    ASSERT_TRUE(cipher.open(nonce, aad, inPlace, tag, inPlace));
    EXPECT_EQ(inPlace, plaintext);
}

TEST_F(ChaChaPolyTest, RefusesWrongKeySizeAndPartialOverlap) {
    EXPECT_THROW(ChaChaPoly(std::vector<std::uint8_t>(31)), CryptoError);
    ChaChaPoly cipher(key);
    // One spare byte lets the output start one byte after the input: for n bytes of message, input
    // is 0 to n-1 and output 1 to n. Writing there would overwrite input not yet read, unlike the
    // exact aliasing used in place.
    std::vector<std::uint8_t> buffer(plaintext.size() + 1);
    ChaChaPoly::Tag t{};
    auto in = std::span(buffer).first(plaintext.size());
    auto out = std::span(buffer).subspan(1);
    // seal reports the overlap by throwing, while open answers false, as it does for a message
    // that fails authentication.
    EXPECT_THROW(cipher.seal(nonce, aad, in, out, t), CryptoError);
    EXPECT_FALSE(cipher.open(nonce, aad, in, tag, out));
}

// With nothing to encrypt, the tag still covers the nonce and the associated data, and open has to
// verify it.
TEST_F(ChaChaPolyTest, EmptyMessageHasOnlyATag) {
    ChaChaPoly cipher(key);
    ChaChaPoly::Tag t{};
    cipher.seal(nonce, aad, {}, {}, t);
    EXPECT_TRUE(cipher.open(nonce, aad, {}, t, {}));
    t[0] ^= 1;
    EXPECT_FALSE(cipher.open(nonce, aad, {}, t, {}));
}

TEST(DigestTest, Sha256AndHex) {
    EXPECT_EQ(sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex(bytesOf("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(toHex(fromHex("00ff10ab")), "00ff10ab");
}

TEST(RandomTest, FillsAndDiffers) {
    std::set<std::vector<std::uint8_t>> seen;
    for (int i = 0; i < 8; ++i) {
        std::vector<std::uint8_t> bytes(32);
        ASSERT_EQ(fillRandom(bytes), 0);
        seen.insert(bytes);
    }
    // The set drops duplicates, so a size of 8 means that no two draws were equal; for 32 random
    // bytes a chance repeat is negligible. Buffers left at zero would collapse into one entry.
    EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace sv::crypto
