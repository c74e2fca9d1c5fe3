// Strict decoding of the four handshake messages.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/Base64.h"
#include "core/JsonText.h"
#include "securechannel/SecureHandshakeMessages.h"

namespace sv::securechannel {
namespace {

using nlohmann::json;

// Encodes n copies of one byte. With 32 bytes the result has 44 characters, the last of them a
// single '='.
std::string b64(std::size_t n, std::uint8_t fill) { return base64Encode(std::vector<std::uint8_t>(n, fill)); }

// Returns a fresh object on each call, so a test can alter its copy without affecting another. The
// key and the nonce use different fill bytes, so a decoder that mixed them up would be noticed.
json validHello() {
    return {{"type", "secureServerHello"}, {"version", 1},         {"publicKey", b64(32, 1)},
            {"nonce", b64(32, 2)},         {"transport", "wifi"}, {"deviceName", "Ann's iPad"}};
}

TEST(HandshakeMessageTest, ServerHelloDecodesEveryField) {
    // The object is turned into text first, so the decoder goes through its real parsing step.
    auto hello = SecureServerHello::decode(validHello().dump());
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->type, "secureServerHello");
    EXPECT_EQ(hello->version, 1);
    EXPECT_EQ(hello->publicKey, std::vector<std::uint8_t>(32, 1));
    EXPECT_EQ(hello->nonce, std::vector<std::uint8_t>(32, 2));
    EXPECT_EQ(hello->transport, SecureTransportKind::wifi);
    EXPECT_EQ(hello->deviceName, "Ann's iPad");
}

// Each row changes a valid hello and says whether it should still decode. Decoding checks
// presence, JSON type, Base64 form and the transport's spelling, but not the version number, the
// type text or the key length. The float row stays a float because 1.0 is written out as "1.0".
// The url-safe row has 4 + 36 = 40 characters, a legal length, so the underscores alone make it
// fail. The unpadded row keeps 43 of 44 characters, losing just the '='.
TEST(HandshakeMessageTest, ServerHelloDecodingTable) {
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        bool decodes;
    } cases[] = {
        {"extra key ignored", [](json& j) { j["colour"] = "blue"; }, true},
        {"other values are not checked here", [](json& j) { j["version"] = 7, j["type"] = "x"; }, true},
        {"short key still decodes (checked later)", [](json& j) { j["publicKey"] = b64(31, 1); }, true},
        {"usb", [](json& j) { j["transport"] = "usb"; }, true},
        {"missing deviceName", [](json& j) { j.erase("deviceName"); }, false},
        {"missing type", [](json& j) { j.erase("type"); }, false},
        {"missing nonce", [](json& j) { j.erase("nonce"); }, false},
        {"version as string", [](json& j) { j["version"] = "1"; }, false},
        {"version as float", [](json& j) { j["version"] = 1.0; }, false},
        {"version as bool", [](json& j) { j["version"] = true; }, false},
        {"version beyond int64", [](json& j) { j["version"] = 18446744073709551615ull; }, false},
        {"transport upper case", [](json& j) { j["transport"] = "USB"; }, false},
        {"transport unknown", [](json& j) { j["transport"] = "bluetooth"; }, false},
        {"key key case matters", [](json& j) { j["PublicKey"] = j["publicKey"], j.erase("publicKey"); }, false},
        {"publicKey without padding", [](json& j) { j["publicKey"] = b64(32, 1).substr(0, 43); }, false},
        {"publicKey url-safe alphabet", [](json& j) { j["publicKey"] = "____" + b64(30, 1).substr(4); }, false},
        {"publicKey as array", [](json& j) { j["publicKey"] = json::array({1, 2}); }, false},
        {"deviceName as number", [](json& j) { j["deviceName"] = 5; }, false},
        {"deviceName null", [](json& j) { j["deviceName"] = nullptr; }, false},
    };
    for (auto& c : cases) {
        // Starting from a new valid hello keeps one row's change from leaking into the next.
        auto j = validHello();
        c.change(j);
        EXPECT_EQ(SecureServerHello::decode(j.dump()).has_value(), c.decodes) << c.what;
    }
}

TEST(HandshakeMessageTest, NonObjectsAndBrokenJsonDoNotDecode) {
    // The last two texts hold a complete accept message and are spoilt only by trailing text or by
    // a byte that is not valid UTF-8.
    for (const char* text : {"", "[]", "[{\"type\":\"secureServerAccept\"}]", "null", "\"x\"", "{", "{\"type\":1}",
                             "{\"type\":\"secureServerAccept\",\"version\":1,\"proof\":\"AA==\"} trailing",
                             "{\"type\":\"secureServerAccept\",\"version\":1,\"proof\":\"AA==\",\"x\":\"\xff\"}"}) {
        EXPECT_FALSE(SecureServerAccept::decode(std::string_view(text))) << text;
        EXPECT_FALSE(SecureServerHello::decode(std::string_view(text))) << text;
    }
    // The counterpart to the refusals above: the same keys decode in another order and with an
    // arbitrary type. "AA==" holds a single byte, so the proof's length is not checked at this
    // stage either.
    EXPECT_TRUE(SecureServerAccept::decode(std::string_view("{\"proof\":\"AA==\",\"version\":1,\"type\":\"t\"}")));
}

TEST(HandshakeMessageTest, AHelloNestedDeeperThanTheLimitDoesNotDecode) {
    // The arrays sit inside the hello object, so maxJsonNesting of them reach one level more than
    // that number. The large count checks that extreme depth yields a plain refusal and does not
    // exhaust the stack.
    for (int levels : {maxJsonNesting, 100'000}) {
        std::string text = validHello().dump();
        // Dropping the closing brace lets another key be appended. An unknown key is otherwise
        // ignored, so the depth is what makes decoding fail.
        text.pop_back();
        text += ",\"extra\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
        EXPECT_FALSE(SecureServerHello::decode(text)) << levels;
    }
}

TEST(HandshakeMessageTest, AcceptAndFailureNeedTheirKeys) {
    json accept = {{"type", "secureServerAccept"}, {"version", 1}, {"proof", b64(32, 9)}};
    auto decoded = SecureServerAccept::decode(accept.dump());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->proof, std::vector<std::uint8_t>(32, 9));
    accept.erase("proof");
    EXPECT_FALSE(SecureServerAccept::decode(accept.dump()));

    json failure = {{"type", "secureFailure"}, {"version", 1}, {"code", "pairingExpired"}, {"message", "Pair again."}};
    auto f = SecureHandshakeFailure::decode(failure.dump());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code, "pairingExpired");
    EXPECT_EQ(f->message, "Pair again.");
    failure["version"] = "1";
    EXPECT_FALSE(SecureHandshakeFailure::decode(failure.dump()));
    // The version is put back to a valid integer so that the missing message is the only reason
    // left for the refusal.
    failure["version"] = 1;
    failure.erase("message");
    EXPECT_FALSE(SecureHandshakeFailure::decode(failure.dump()));
}

TEST(HandshakeMessageTest, ClientHelloEncodesCompactJsonThatDecodesBack) {
    // The fields are filled by position, so reordering the struct's members would change what this
    // builds. The fills 3, 4 and 5 differ so that swapped byte fields show up in the comparisons
    // below.
    SecureClientHello hello{"secureClientHello", 1, std::vector<std::uint8_t>(32, 3), std::vector<std::uint8_t>(32, 4),
                            SecurePairingMode::usbTrust, std::vector<std::uint8_t>(32, 5), "Mac"};
    auto text = hello.encode();
    // This works because none of the values contains a space; a device name with one would break
    // the check.
    EXPECT_EQ(text.find(' '), std::string::npos) << "compact output";
    auto j = json::parse(text);
    EXPECT_EQ(j["mode"], "usbTrust");
    EXPECT_EQ(j["version"], 1);
    // Comparing with 1 would also succeed for 1.0, which the decoders refuse, so the number's kind
    // is checked separately.
    EXPECT_TRUE(j["version"].is_number_integer());
    EXPECT_EQ(j["proof"], b64(32, 5));  // standard Base64 with padding
    auto back = SecureClientHello::decode(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mode, SecurePairingMode::usbTrust);
    EXPECT_EQ(back->publicKey, hello.publicKey);
    EXPECT_EQ(back->nonce, hello.nonce);
    EXPECT_EQ(back->proof, hello.proof);
    EXPECT_EQ(back->deviceName, "Mac");
    // Every mode round-trips by its exact spelling; others are refused.
    for (auto mode : {SecurePairingMode::paired, SecurePairingMode::code, SecurePairingMode::usbTrust})
        EXPECT_EQ(pairingModeFromString(toString(mode)), mode);
    EXPECT_FALSE(pairingModeFromString("UsbTrust"));
    // A host name that is not valid UTF-8 still encodes.
    hello.deviceName = "bad\xff name";
    // By default nlohmann's dump throws on invalid UTF-8, so encode has to deal with the stray
    // byte itself. Only successful decoding is checked, not what the name turns into.
    EXPECT_TRUE(SecureClientHello::decode(hello.encode()));
}

TEST(HandshakeMessageTest, ServerMessagesRoundTrip) {
    // The quotes in the device name must be escaped on encoding, or the text would no longer
    // parse.
    SecureServerHello hello{"secureServerHello", 1, std::vector<std::uint8_t>(32, 1), std::vector<std::uint8_t>(32, 2),
                            SecureTransportKind::usb, "iPad \"Pro\""};
    auto back = SecureServerHello::decode(hello.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->deviceName, hello.deviceName);
    EXPECT_EQ(back->transport, SecureTransportKind::usb);
    // Failure and accept are checked through the one field that sets them apart: the code and the
    // proof bytes.
    SecureHandshakeFailure failure{"secureFailure", 1, "authenticationFailed", "No."};
    EXPECT_EQ(SecureHandshakeFailure::decode(failure.encode())->code, "authenticationFailed");
    SecureServerAccept accept{"secureServerAccept", 1, std::vector<std::uint8_t>(32, 7)};
    EXPECT_EQ(SecureServerAccept::decode(accept.encode())->proof, accept.proof);
}

}  // namespace
}  // namespace sv::securechannel
