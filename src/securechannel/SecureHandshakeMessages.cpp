/*
 * Converts the four handshake messages to and from JSON text. A decoder asks one StrictReader for
 * its required keys without testing in between, because the reader remembers a failure and returns
 * placeholder values from then on; one check at the end decides between the message and nothing.
 * The encoders turn byte fields into Base64 and enumerations into fixed spellings, then share one
 * serializer.
 */
#include "securechannel/SecureHandshakeMessages.h"

#include <nlohmann/json.hpp>

#include "core/Base64.h"
#include "core/JsonText.h"

namespace sv::securechannel {

using nlohmann::json;

// The name goes into the handshake transcript as well as the message, so changing a spelling also
// changes the proofs.
std::string_view toString(SecureTransportKind kind) { return kind == SecureTransportKind::usb ? "usb" : "wifi"; }

// These spellings must match pairingModeFromString() exactly, capital T included, or a message
// encoded here could not be decoded.
std::string_view toString(SecurePairingMode mode) {
    switch (mode) {
        case SecurePairingMode::paired:
            return "paired";
        case SecurePairingMode::code:
            return "code";
        case SecurePairingMode::usbTrust:
            return "usbTrust";
    }
    // Reached only with a value outside the enumeration.
    return "paired";
}

// The match is case-sensitive: "USB" gives nothing, and the server hello that carries it is then
// rejected.
std::optional<SecureTransportKind> transportKindFromString(std::string_view text) {
    if (text == "usb") return SecureTransportKind::usb;
    if (text == "wifi") return SecureTransportKind::wifi;
    return std::nullopt;
}

std::optional<SecurePairingMode> pairingModeFromString(std::string_view text) {
    if (text == "paired") return SecurePairingMode::paired;
    if (text == "code") return SecurePairingMode::code;
    if (text == "usbTrust") return SecurePairingMode::usbTrust;
    return std::nullopt;
}

namespace {

// Reads required members of one JSON object; the first missing or mistyped
// member makes `ok` false for good.
class StrictReader {
public:
    // When parsing fails, root_ stays a JSON null. That is not an object, so broken text and valid
    // JSON of another kind, such as [1], both leave the reader failed from the start.
    explicit StrictReader(std::span<const std::uint8_t> text) {
        if (auto parsed = parseJsonText(text)) root_ = std::move(*parsed);
        ok_ = root_.is_object();
    }
    bool ok() const { return ok_; }

    // An empty result can mean a failure or a member that really is empty; only ok() tells them
    // apart.
    std::string string(const char* key) {
        const json* v = member(key);
        if (!v || !v->is_string()) return fail<std::string>();
        return v->get<std::string>();
    }
    std::int64_t integer(const char* key) {
        const json* v = member(key);
        // 1.0 and 1e0 are floats in JSON terms and are refused; so is an
        // integer outside the signed 64-bit range.
        if (!v || !v->is_number_integer()) return fail<std::int64_t>();
        // nlohmann/json also counts unsigned values as integers. Without this test
        // 9223372036854775808, one above the signed maximum, would come out of the conversion as a
        // negative number.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return fail<std::int64_t>();
        return v->get<std::int64_t>();
    }
    Bytes base64(const char* key) {
        const json* v = member(key);
        if (!v || !v->is_string()) return fail<Bytes>();
        auto decoded = base64Decode(v->get_ref<const std::string&>());
        if (!decoded) return fail<Bytes>();
        return std::move(*decoded);
    }
    // The parser returns an optional, so an unknown spelling fails the message just as a missing
    // key does, instead of falling back to a default enumerator.
    template <class E, class Parse>
    E enumeration(const char* key, Parse parse) {
        const json* v = member(key);
        if (!v || !v->is_string()) return fail<E>();
        auto value = parse(v->get_ref<const std::string&>());
        if (!value) return fail<E>();
        return *value;
    }

private:
    // After a failure this returns null without searching, which makes each later read fail too.
    // The pointer refers into root_ and must not outlive the reader.
    const json* member(const char* key) const {
        if (!ok_) return nullptr;
        auto it = root_.find(key);
        return it == root_.end() ? nullptr : &*it;
    }
    // T{} is an empty string or vector, zero, or the first enumerator (usb or paired). Those look
    // like real values, so a decoder must check ok() before handing out its message.
    template <class T>
    T fail() {
        ok_ = false;
        return T{};
    }
    json root_;
    bool ok_ = false;
};

// The bytes are viewed, not copied, so the span is valid only while the text behind it lives.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Compact JSON; text that is not valid UTF-8 (a host name, say) is replaced
// rather than making the encoder throw.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// Members are looked up by name, so their order in the text does not matter. The type is read but
// not compared: a message with another type text still decodes if it has these keys.
std::optional<SecureServerHello> SecureServerHello::decode(std::span<const std::uint8_t> text) {
    StrictReader r(text);
    SecureServerHello m;
    m.type = r.string("type");
    m.version = r.integer("version");
    m.publicKey = r.base64("publicKey");
    m.nonce = r.base64("nonce");
    m.transport = r.enumeration<SecureTransportKind>("transport", transportKindFromString);
    m.deviceName = r.string("deviceName");
    if (!r.ok()) return std::nullopt;
    return m;
}

std::string SecureServerHello::encode() const {
    // Each inner pair begins with a string, which is what makes nlohmann/json build an object
    // rather than an array of arrays. Its default object type sorts the keys, so the text starts
    // with "deviceName", not "type".
    return dump({{"type", type},
                 {"version", version},
                 {"publicKey", base64Encode(publicKey)},
                 {"nonce", base64Encode(nonce)},
                 {"transport", toString(transport)},
                 {"deviceName", deviceName}});
}

std::optional<SecureClientHello> SecureClientHello::decode(std::span<const std::uint8_t> text) {
    StrictReader r(text);
    SecureClientHello m;
    m.type = r.string("type");
    m.version = r.integer("version");
    m.publicKey = r.base64("publicKey");
    m.nonce = r.base64("nonce");
    m.mode = r.enumeration<SecurePairingMode>("mode", pairingModeFromString);
    // The proof is required whatever the mode is; a hello without this key is rejected.
    m.proof = r.base64("proof");
    m.deviceName = r.string("deviceName");
    if (!r.ok()) return std::nullopt;
    return m;
}

std::string SecureClientHello::encode() const {
    return dump({{"type", type},
                 {"version", version},
                 {"publicKey", base64Encode(publicKey)},
                 {"nonce", base64Encode(nonce)},
                 {"mode", toString(mode)},
                 {"proof", base64Encode(proof)},
                 {"deviceName", deviceName}});
}

std::optional<SecureServerAccept> SecureServerAccept::decode(std::span<const std::uint8_t> text) {
    StrictReader r(text);
    SecureServerAccept m;
    m.type = r.string("type");
    m.version = r.integer("version");
    m.proof = r.base64("proof");
    if (!r.ok()) return std::nullopt;
    return m;
}

std::string SecureServerAccept::encode() const {
    return dump({{"type", type}, {"version", version}, {"proof", base64Encode(proof)}});
}

std::optional<SecureHandshakeFailure> SecureHandshakeFailure::decode(std::span<const std::uint8_t> text) {
    StrictReader r(text);
    SecureHandshakeFailure m;
    m.type = r.string("type");
    m.version = r.integer("version");
    // The code is kept as text, so a failure code unknown to this side still decodes, unlike an
    // unknown mode or transport.
    m.code = r.string("code");
    m.message = r.string("message");
    if (!r.ok()) return std::nullopt;
    return m;
}

std::string SecureHandshakeFailure::encode() const {
    return dump({{"type", type}, {"version", version}, {"code", code}, {"message", message}});
}

// bytesOf() yields a span, so these calls pick the byte overload and do not call themselves.
std::optional<SecureServerHello> SecureServerHello::decode(std::string_view json) { return decode(bytesOf(json)); }
std::optional<SecureClientHello> SecureClientHello::decode(std::string_view json) { return decode(bytesOf(json)); }
std::optional<SecureServerAccept> SecureServerAccept::decode(std::string_view json) { return decode(bytesOf(json)); }
std::optional<SecureHandshakeFailure> SecureHandshakeFailure::decode(std::string_view json) {
    return decode(bytesOf(json));
}

}  // namespace sv::securechannel
