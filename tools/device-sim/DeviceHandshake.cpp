/*
 * Plays the device's half of the pairing handshake for one connection, with optional faults that
 * bend single messages. The opening draws a nonce and sends the server hello; the client hello
 * that answers it is then checked, a key is looked up or derived, and the Mac's proof is verified
 * over a transcript of both keys, both nonces and the transport. Success yields an accept message
 * plus a sealed session, and a new pairing goes into the store. The opening must therefore come
 * before any client hello is handled.
 */
#include "DeviceHandshake.h"

#include "core/Base64.h"
#include "platform/crypto/X25519.h"
#include "securechannel/SecureChannelLabels.h"
#include "securechannel/SecureData.h"
#include "securechannel/SecureHandshake.h"
#include "securechannel/SecureHandshakeMessages.h"
#include "securechannel/SecureIdentity.h"
#include "securechannel/SecureSessionKeys.h"

#include <nlohmann/json.hpp>

namespace sv::devicesim {

namespace sc = sv::securechannel;
using State = DeviceHandshake::Step::State;

namespace {

KeyBytes bytesOf(std::span<const std::uint8_t> s) { return KeyBytes(s.begin(), s.end()); }

std::string failureJson(const std::string& code, const std::string& message) {
    sc::SecureHandshakeFailure f;
    f.type = "secureFailure";
    f.version = 1;
    f.code = code;
    f.message = message;
    return f.encode();
}

}  // namespace

// Holds the store by reference, so the store must outlive the handshake.
struct DeviceHandshake::Impl {
    Impl(const KeyBytes& raw, DevicePairingStore& s, HandshakeSettings h)
        : identity(crypto::X25519PrivateKey::fromRaw(raw)), store(s), settings(std::move(h)) {}

    sc::SecureIdentity identity;
    DevicePairingStore& store;
    HandshakeSettings settings;
    // Empty until serverHello() has run; handle() takes an empty nonce to mean that no hello was
    // sent.
    KeyBytes nonce;

    sc::SecureTransportKind transport() const {
        return settings.usb ? sc::SecureTransportKind::usb : sc::SecureTransportKind::wifi;
    }

    // Builds the hello by hand as JSON so that a fault can spoil one member. The faults touch the
    // message alone: the transcript in handle() still uses the full 32-byte key and the real
    // transport.
    std::string serverHello() {
        nonce = sc::SecureRandom::bytes(32);
        auto publicKey = identity.publicKey();
        const auto fault = settings.fault;
        nlohmann::ordered_json j;
        j["type"] = "secureServerHello";
        j["version"] = fault == HandshakeFault::HelloWrongVersion ? 2 : 1;
        std::span<const std::uint8_t> key(publicKey);
        j["publicKey"] = base64Encode(fault == HandshakeFault::HelloShortKey ? key.first(31) : key);
        j["nonce"] = base64Encode(nonce);
        // The comparison flips the name when the fault is set: with usb true and
        // HelloWrongTransport, true != true gives false and the hello says "wifi".
        bool usbNamed = settings.usb != (fault == HandshakeFault::HelloWrongTransport);
        j["transport"] = usbNamed ? "usb" : "wifi";
        if (fault != HandshakeFault::HelloWithoutDeviceName) j["deviceName"] = settings.deviceName;
        return j.dump();
    }

    // The code serves twice, as the message for the Mac and as the step's detail. The mode is
    // empty when the client hello could not be read.
    Step refuse(const std::string& code, const std::string& message, std::string mode) {
        Step s;
        s.state = State::Refused;
        s.replies.push_back(failureJson(code, message));
        s.mode = std::move(mode);
        s.detail = code;
        return s;
    }

    // Checks run from cheap to costly: message shape, version, sizes, pending nonce, scripted
    // refusals, then key and proof. Each failure returns at once, so nothing is stored and no
    // session exists unless the proof has been verified.
    Step handle(std::span<const std::uint8_t> payload) {
        auto hello = sc::SecureClientHello::decode(payload);
        if (!hello || hello->type != "secureClientHello")
            return refuse("invalidMessage", "The computer sent a message the device does not understand.", {});
        std::string mode(sc::toString(hello->mode));
        if (hello->version != 1) return refuse("unsupportedVersion", "Unsupported protocol version.", mode);
        if (hello->publicKey.size() != 32 || hello->nonce.size() != 32)
            return refuse("invalidMessage", "The computer's key or nonce is malformed.", mode);
        // Reached when opening() sent one of its faulty messages in place of the server hello, or
        // was not called at all.
        if (nonce.empty()) return refuse("invalidMessage", "No hello is pending.", mode);

        // These faults take effect before the proof is looked at, so the scripted refusal comes
        // even for a Mac with a wrong code.
        switch (settings.fault) {
            case HandshakeFault::RefusePairingExpired:
                return refuse("pairingExpired", settings.failureMessage, mode);
            case HandshakeFault::RefuseAuthenticationFailed:
                return refuse("authenticationFailed", settings.failureMessage, mode);
            case HandshakeFault::RefuseOther: return refuse("deviceBusy", settings.failureMessage, mode);
            case HandshakeFault::UndecodableFailure: {
                Step s = refuse("undecodable", "", mode);
                // Replaces the well-formed failure with one that lacks version, code and message;
                // the step still counts as refused.
                s.replies = {R"({"type":"secureFailure"})"};
                return s;
            }
            case HandshakeFault::SilentAfterClientHello: {
                Step s;
                s.state = State::Silent;
                s.mode = mode;
                s.detail = "client hello left unanswered";
                return s;
            }
            default: break;
        }

        auto publicKey = identity.publicKey();
        // Both sides must feed in the same values for their proofs to match. The fresh nonces make
        // the transcript differ from one connection to the next.
        sc::Bytes transcript = sc::SecureHandshake::transcript(publicKey, hello->publicKey, nonce, hello->nonce, transport());
        // Pairings are filed under the SHA-256 of the Mac's public key, so a Mac that returns with
        // the same key finds its entry.
        const std::string macHex = sc::sha256Hex(hello->publicKey);

        std::optional<crypto::SymmetricKey> key;
        bool isNew = true;
        try {
            switch (hello->mode) {
                case sc::SecurePairingMode::paired:
                    // A known Mac reuses its stored key, and isNew turns false so that the pairing
                    // is not written again.
                    if (auto stored = store.pairing(macHex)) key = crypto::SymmetricKey(*stored);
                    else
                        return refuse("pairingExpired", "This computer is no longer paired with the device.", mode);
                    isNew = false;
                    break;
                case sc::SecurePairingMode::usbTrust:
                    // USB trust needs both a USB connection and the setting that allows it, since
                    // no code is asked for.
                    if (!settings.usb || !settings.allowUsbTrust)
                        return refuse("usbTrustNotAllowed", "Pairing by USB trust is not allowed here.", mode);
                    key = identity.pairingKey(hello->publicKey, sc::labels::usbTrustSalt, transcript);
                    break;
                case sc::SecurePairingMode::code:
                    // The code goes into the derivation and is not compared directly. A mistyped
                    // code gives a different key, which shows up as a failed proof below.
                    key = identity.pairingKey(hello->publicKey, settings.pairingCode, transcript);
                    break;
            }
        } catch (const std::exception& e) {
            // An exception while the key is loaded or derived becomes a refusal, so it does not
            // escape to the caller.
            return refuse("authenticationFailed", e.what(), mode);
        }
        // Every mode above has either set the key or returned, which the dereference relies on.
        if (!sc::SecureHandshake::verifyProof(hello->proof, *key, sc::labels::macProof, transcript))
            return refuse("authenticationFailed", "The computer could not be authenticated.", mode);

        sc::SecureServerAccept accept;
        accept.type = "secureServerAccept";
        accept.version = settings.fault == HandshakeFault::AcceptWrongVersion ? 2 : 1;
        // Each side proves itself under its own label, so the Mac's proof sent back to it does not
        // pass for the device's.
        auto proofLabel =
            settings.fault == HandshakeFault::AcceptWithMacLabel ? sc::labels::macProof : sc::labels::deviceProof;
        auto proof = sc::SecureHandshake::proof(*key, proofLabel, transcript);
        accept.proof = bytesOf(proof);

        Step s;
        s.mode = mode;
        s.replies.push_back(accept.encode());
        // Returns before the pairing is saved or a session made, and the state keeps its default,
        // Waiting.
        if (settings.fault == HandshakeFault::AcceptWithMacLabel || settings.fault == HandshakeFault::AcceptWrongVersion) {
            // The Mac must refuse this accept; the device waits for it to hang up.
            s.detail = "faulty accept sent";
            return s;
        }
        // Saved only after the proof has passed, so a failed attempt leaves no pairing behind.
        if (isNew) store.savePairing(macHex, bytesOf(key->bytes()));
        s.state = State::Secured;
        // Session keys mix the pairing key with this connection's transcript, so a paired Mac
        // still gets new ones each time.
        s.session = std::make_unique<sc::SecureSession>(sc::SecureSessionKeys(*key, transcript), sc::SecureRole::device);
        s.detail = mode;
        return s;
    }
};

DeviceHandshake::DeviceHandshake(const KeyBytes& identity, DevicePairingStore& store, HandshakeSettings settings)
    : impl_(std::make_unique<Impl>(identity, store, std::move(settings))) {}

// Defined here because the header only declares Impl, and unique_ptr needs the full type to delete
// it.
DeviceHandshake::~DeviceHandshake() = default;

// The three faulty openings skip serverHello(), so the nonce stays empty and a client hello that
// follows is refused as "invalidMessage".
std::vector<std::string> DeviceHandshake::opening() {
    switch (impl_->settings.fault) {
        case HandshakeFault::UnsupportedType: return {R"({"type":"secureGreeting","version":1})"};
        case HandshakeFault::NotAnObject: return {"[1,2]"};
        case HandshakeFault::AcceptBeforeHello: {
            sc::SecureServerAccept accept;
            accept.type = "secureServerAccept";
            accept.version = 1;
            accept.proof = sc::SecureRandom::bytes(32);
            return {accept.encode()};
        }
        default: return {impl_->serverHello()};
    }
}

DeviceHandshake::Step DeviceHandshake::handle(std::span<const std::uint8_t> payload) { return impl_->handle(payload); }

std::string randomPairingCode() {
    std::string code;
    while (code.size() < 6) {
        // A byte of 137 gives '7' and 253 is skipped. Without the limit, 0 to 5 would each have 26
        // byte values and 6 to 9 only 25. If too few of the eight bytes qualify, the outer loop
        // draws more.
        for (std::uint8_t b : sc::SecureRandom::bytes(8))
            if (b < 250 && code.size() < 6) code.push_back(char('0' + b % 10));  // 250 keeps the digits uniform
    }
    return code;
}

KeyBytes generateIdentity() {
    auto raw = crypto::X25519PrivateKey::generate().rawRepresentation();
    return KeyBytes(raw.begin(), raw.end());
}

KeyBytes publicKeyOf(const KeyBytes& identity) {
    auto pub = crypto::X25519PrivateKey::fromRaw(identity).publicKey();
    return KeyBytes(pub.begin(), pub.end());
}

}  // namespace sv::devicesim
