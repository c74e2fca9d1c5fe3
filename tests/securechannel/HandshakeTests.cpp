// Transcript, pairing keys, session keys, proofs and pairing-code
// normalisation, checked against vectors from an independent implementation
// (golden/make_vectors.py) and for the properties that make them bind.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/Kdf.h"
#include "securechannel/SecureChannelLabels.h"
#include "securechannel/SecureHandshake.h"
#include "securechannel/SecureIdentity.h"
#include "securechannel/SecureSession.h"
#include "support/Hex.h"

namespace sv::securechannel {
namespace {

using sv::testing::bytesOf;
using sv::testing::fromHex;

// Copies a view into an owning vector, because std::span has no operator== and EXPECT_EQ needs two
// sides it can compare.
std::vector<std::uint8_t> vec(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }
// Takes the first part by value, so the caller's vector stays unchanged when the second part is
// appended.
std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, std::span<const std::uint8_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each input has its own fill byte. If two fields of the transcript traded places, the 32-byte
// comparisons below would therefore fail.
const std::vector<std::uint8_t> serverKey(32, 0x11), clientKey(32, 0x22), serverNonce(32, 0x33),
    clientNonce(32, 0x44);

// Keeps keys and nonces fixed, so two results differ only through the transport kind.
std::vector<std::uint8_t> transcriptFor(SecureTransportKind kind) {
    return SecureHandshake::transcript(serverKey, clientKey, serverNonce, clientNonce, kind);
}

// The sizes follow from the layout: a 30-byte label, four fields of 4 + 32 bytes, then the
// transport name with its own 4-byte length. That makes 30 + 144 + 4 + 3 = 181 for "usb" and one
// byte more for "wifi".
TEST(TranscriptTest, LayoutAndLengths) {
    auto usb = transcriptFor(SecureTransportKind::usb);
    auto wifi = transcriptFor(SecureTransportKind::wifi);
    ASSERT_EQ(usb.size(), 181u);
    ASSERT_EQ(wifi.size(), 182u);
    // Offsets below count from the start of the usb transcript. Up to offset 174 the wifi one has
    // the same layout, so only its tail is looked at separately.
    auto at = [&](std::size_t offset, std::size_t size) { return vec(std::span(usb).subspan(offset, size)); };
    EXPECT_EQ(at(0, 30), bytesOf(labels::transcript));
    // Lengths are 4-byte big-endian numbers, here 0x20 = 32. The first stands at 30, directly
    // behind the label, which has no length of its own; the next ones follow in steps of 36.
    for (std::size_t lengthAt : {30u, 66u, 102u, 138u}) EXPECT_EQ(at(lengthAt, 4), fromHex("00000020"));
    EXPECT_EQ(at(34, 32), serverKey);
    EXPECT_EQ(at(70, 32), clientKey);
    EXPECT_EQ(at(106, 32), serverNonce);
    EXPECT_EQ(at(142, 32), clientNonce);
    EXPECT_EQ(at(174, 7), concat(fromHex("00000003"), bytesOf("usb")));
    EXPECT_EQ(vec(std::span(wifi).subspan(174)), concat(fromHex("00000004"), bytesOf("wifi")));
}

// Proofs and keys are computed over the transcript, so it must tell apart who owns which key and
// nonce. Both swaps keep the same set of bytes and change only their places.
TEST(TranscriptTest, SwappingKeysOrNoncesChangesIt) {
    auto t = transcriptFor(SecureTransportKind::usb);
    EXPECT_NE(SecureHandshake::transcript(clientKey, serverKey, serverNonce, clientNonce, SecureTransportKind::usb), t);
    EXPECT_NE(SecureHandshake::transcript(serverKey, clientKey, clientNonce, serverNonce, SecureTransportKind::usb), t);
    EXPECT_NE(transcriptFor(SecureTransportKind::wifi), t);
}

// The key and transcript are shared by both roles, so the label is the one thing that separates
// the two proofs. Without it a peer could send back the proof it had just received.
TEST(ProofTest, RolesDifferAndLabelOrderMatters) {
    auto t = transcriptFor(SecureTransportKind::wifi);
    crypto::SymmetricKey key(std::vector<std::uint8_t>(32, 0x5a));
    auto mac = SecureHandshake::proof(key, labels::macProof, t);
    auto device = SecureHandshake::proof(key, labels::deviceProof, t);
    EXPECT_NE(mac, device);
    EXPECT_TRUE(SecureHandshake::verifyProof(device, key, labels::deviceProof, t));
    // The computer's own proof is not accepted as the device's.
    EXPECT_FALSE(SecureHandshake::verifyProof(mac, key, labels::deviceProof, t));
    // Label in front of the transcript instead of behind it.
    auto labelFirst = crypto::hmacSha256(key.bytes(), concat(bytesOf(labels::deviceProof), t));
    // This HMAC uses the right key, label and transcript, so only the order of the concatenated
    // parts can cause the refusal.
    EXPECT_FALSE(SecureHandshake::verifyProof(labelFirst, key, labels::deviceProof, t));
    // Other key, other transcript, truncated or extended proof.
    crypto::SymmetricKey other(std::vector<std::uint8_t>(32, 0x5b));
    EXPECT_FALSE(SecureHandshake::verifyProof(device, other, labels::deviceProof, t));
    EXPECT_FALSE(SecureHandshake::verifyProof(device, key, labels::deviceProof, transcriptFor(SecureTransportKind::usb)));
    // These 31 bytes are all correct. A comparison that stopped at the end of the shorter input
    // would accept them, so the length must be checked too.
    EXPECT_FALSE(SecureHandshake::verifyProof(std::span(device).first(31), key, labels::deviceProof, t));
    // Here the first 32 bytes are the valid proof and one byte follows, which covers the opposite
    // length mistake.
    EXPECT_FALSE(SecureHandshake::verifyProof(concat(vec(device), fromHex("00")), key, labels::deviceProof, t));
}

// Both sets come from one pairing key, so the last check can only hold if the transcript enters
// the derivation.
TEST(SessionKeysTest, DirectionsDifferAndDependOnTheTranscript) {
    crypto::SymmetricKey key(std::vector<std::uint8_t>(32, 9));
    SecureSessionKeys a(key, transcriptFor(SecureTransportKind::usb));
    SecureSessionKeys b(key, transcriptFor(SecureTransportKind::wifi));
    EXPECT_EQ(a.macToDevice.size(), 32u);
    EXPECT_FALSE(a.macToDevice == a.deviceToMac);
    EXPECT_FALSE(a.macToDevice == b.macToDevice);
}

// The identities are generated anew on each run, so this test checks relations between the keys.
// Exact values are compared in the golden vector test.
TEST(PairingKeyTest, BothEndsAgreeAndBadPeerKeysThrow) {
    SecureIdentity mac(crypto::X25519PrivateKey::generate()), device(crypto::X25519PrivateKey::generate());
    auto t = transcriptFor(SecureTransportKind::usb);
    // Each side combines its own private key with the other's public key. X25519 gives both the
    // same shared secret, and an equal salt and transcript then lead to the same pairing key.
    auto k1 = mac.pairingKey(device.publicKey(), labels::usbTrustSalt, t);
    auto k2 = device.pairingKey(mac.publicKey(), labels::usbTrustSalt, t);
    EXPECT_EQ(k1.size(), 32u);
    EXPECT_TRUE(k1 == k2);
    EXPECT_FALSE(k1 == mac.pairingKey(device.publicKey(), "123456", t)) << "the salt must matter";
    auto pub = device.publicKey();
    EXPECT_THROW(mac.pairingKey(std::span(pub).first(31), labels::usbTrustSalt, t), crypto::CryptoError);
    EXPECT_THROW(mac.pairingKey(std::vector<std::uint8_t>(32, 0), labels::usbTrustSalt, t), crypto::CryptoError);
}

// Characters that are not numeric are dropped, and exactly six must remain. "12-34-56" leaves six
// and is accepted, while "12345" and "1234567" give nullopt. Counting goes by whole characters: 1
// with a combining tilde followed by 2 to 6 makes six, and one more digit makes seven.
TEST(PairingCodeTest, Normalisation) {
    struct Case {
        const char* typed;
        std::optional<std::string> expected;
    } cases[] = {
        {"123456", "123456"},
        {"123 456", "123456"},
        {" 1 2 3 4 5 6 ", "123456"},
        {"12-34-56", "123456"},
        {"123\u2013456\n", "123456"},
        {"12345", std::nullopt},
        {"1234567", std::nullopt},
        {"", std::nullopt},
        {"abcdef", std::nullopt},
        {"code: 654321!", "654321"},
        // Arabic-Indic digits are kept as they are, not turned into ASCII.
        {"\u0661\u0662\u0663\u0664\u0665\u0666", "\u0661\u0662\u0663\u0664\u0665\u0666"},
        {"\u0661\u0662\u0663 \u0664\u0665\u0666", "\u0661\u0662\u0663\u0664\u0665\u0666"},
        // Other scripts' digits, fullwidth digits, and numeric characters that are not digits.
        {"\u0967\u0968\u0969\u096a\u096b\u096c", "\u0967\u0968\u0969\u096a\u096b\u096c"},
        {"\uff11\uff12\uff13\uff14\uff15\uff16", "\uff11\uff12\uff13\uff14\uff15\uff16"},
        {"12\u00bd456", "12\u00bd456"},
        // A digit with a combining mark is one character and is kept whole.
        {"1\u03032345 6", "1\u030323456"},
        {"1\u0303234567", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(SecureHandshake::normalizedPairingCode(c.typed), c.expected) << c.typed;
}

// --- Golden vectors from the independent Python implementation -------------

nlohmann::json loadVectors() {
    // The path is a macro that has to be defined for the build. If the file can't be opened, parse
    // gets no input and throws, so the test fails instead of passing with nothing checked.
    std::ifstream in(SV_GOLDEN_VECTORS);
    return nlohmann::json::parse(in);
}

// A missing key or a value that is not a string throws here, so a damaged vector file cannot turn
// into an empty expected value.
std::vector<std::uint8_t> hexField(const nlohmann::json& j, const char* key) {
    return fromHex(j.at(key).get<std::string>());
}

// Follows one handshake from the raw private keys to sealed frames and compares each stage with
// the file. As each stage feeds the next, the first mismatch reported is the one to look at.
TEST(GoldenVectorsTest, HandshakeMatchesTheIndependentImplementation) {
    auto v = loadVectors();
    SecureIdentity mac(crypto::X25519PrivateKey::fromRaw(hexField(v, "macPrivateKey")));
    SecureIdentity device(crypto::X25519PrivateKey::fromRaw(hexField(v, "devicePrivateKey")));
    // Everything later depends on these two keys, so a mismatch stops the test at once.
    ASSERT_EQ(vec(mac.publicKey()), hexField(v, "macPublicKey"));
    ASSERT_EQ(vec(device.publicKey()), hexField(v, "devicePublicKey"));
    // Guards the loop below, which would pass without checking anything if the list were empty.
    ASSERT_EQ(v["cases"].size(), 2u);
    for (auto& c : v["cases"]) {
        auto transportName = c["transport"].get<std::string>();
        SCOPED_TRACE(transportName);
        auto transport = *transportKindFromString(transportName);
        // The device fills the server slots and the computer the client slots. Both ends must keep
        // this order or their transcripts differ.
        auto t = SecureHandshake::transcript(device.publicKey(), mac.publicKey(), hexField(v, "serverNonce"),
                                             hexField(v, "clientNonce"), transport);
        EXPECT_EQ(t.size(), transport == SecureTransportKind::usb ? 181u : 182u);
        EXPECT_EQ(t, hexField(c, "transcript"));

        // A case without a typed code uses the fixed usb salt. With one, the normalised code
        // becomes the salt, so both ends must normalise alike.
        std::string salt(labels::usbTrustSalt);
        if (c.contains("typedCode")) {
            auto code = SecureHandshake::normalizedPairingCode(c["typedCode"].get<std::string>());
            ASSERT_TRUE(code);
            EXPECT_EQ(*code, c["code"].get<std::string>());
            salt = *code;
        }
        EXPECT_EQ(bytesOf(salt), hexField(c, "pairingSalt"));

        auto pairing = mac.pairingKey(device.publicKey(), salt, t);
        EXPECT_EQ(vec(pairing.bytes()), hexField(c, "pairingKey"));
        EXPECT_TRUE(device.pairingKey(mac.publicKey(), salt, t) == pairing);

        // The computer's proof is compared byte for byte, while the device's goes through
        // verifyProof, the path a received proof takes.
        EXPECT_EQ(vec(SecureHandshake::proof(pairing, labels::macProof, t)), hexField(c, "macProof"));
        EXPECT_TRUE(SecureHandshake::verifyProof(hexField(c, "deviceProof"), pairing, labels::deviceProof, t));

        SecureSessionKeys keys(pairing, t);
        EXPECT_EQ(vec(keys.macToDevice.bytes()), hexField(c, "macToDevice"));
        EXPECT_EQ(vec(keys.deviceToMac.bytes()), hexField(c, "deviceToMac"));

        // Both sessions live for the whole case and their counters move with each frame. The
        // frames of one direction must therefore be listed in sequence order.
        SecureSession macSession(keys, SecureRole::mac), deviceSession(keys, SecureRole::device);
        for (auto& f : c["frames"]) {
            auto message = hexField(f, "message");
            auto frame = hexField(f, "frame");
            auto kind = static_cast<SecureFrameKind>(f["kind"].get<int>());
            if (f["direction"] == "macToDevice") {
                // Sealing can be compared byte for byte because the nonce comes from the sequence
                // number and nothing in the frame is random.
                auto sealed = macSession.withSendLock([&](auto& guard) { return macSession.seal(guard, message, kind); });
                EXPECT_EQ(sealed, frame) << "sequence " << f["sequence"];
                // Opens the frame from the file and not the one just sealed, so a mistake shared
                // by seal and open would still show.
                auto opened = deviceSession.open(frame);
                EXPECT_EQ(opened.message, message);
            } else {
                auto opened = macSession.open(frame);
                EXPECT_EQ(opened.kind, kind);
                EXPECT_EQ(opened.message, message);
            }
        }
    }
}

}  // namespace
}  // namespace sv::securechannel
