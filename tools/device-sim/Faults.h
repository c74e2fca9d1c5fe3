#pragma once
// The misbehaviours the simulated device can be told to show, to test how the
// Mac's session copes: in the handshake (set before the Mac connects) and on a
// secured link (injected at any time).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sv::devicesim {

// How the device plays the handshake of each new connection.
enum class HandshakeFault {
    None,
    RefusePairingExpired,        // answer the client hello with "secureFailure" code "pairingExpired"
    RefuseAuthenticationFailed,  // ... code "authenticationFailed"
    RefuseOther,                 // ... a code the Mac does not act on ("deviceBusy")
    UndecodableFailure,          // a "secureFailure" that lacks its members
    AcceptWithMacLabel,          // the device's proof is made with the Mac's proof label
    AcceptWrongVersion,          // the accept carries version 2
    HelloWrongTransport,         // the hello names the other transport
    HelloWrongVersion,           // the hello carries version 2
    HelloShortKey,               // the hello's public key has 31 bytes
    HelloWithoutDeviceName,      // the hello lacks "deviceName"
    UnsupportedType,             // the first message has an unknown "type"
    NotAnObject,                 // the first message is the JSON array [1,2]
    AcceptBeforeHello,           // an accept is sent first, with nothing pending on the Mac
    SilentAfterClientHello,      // the client hello is never answered
};

// Faults of a running link; each acts at once on the current connection.
struct Fault {
    enum class Kind {
        Silence,          // stop sending anything (automatic pings included) until Resume
        Resume,           // end a Silence
        CloseMidPayload,  // announce a frame, write half of it, close
        BadLength,        // write a length prefix of `length`; filler follows only when 1 <= length <= 1,048,575
        ReplayLastFrame,  // write the last sealed frame again, byte for byte
        AlteredFrame,     // seal a ping and flip one bit of its ciphertext
        SealedVideoFrame, // seal a ping as a video frame (the Mac accepts control frames only)
        PlainFrame,       // a plain JSON ping on a secured link
        SkipSequence,     // seal one frame and drop it, so the next one arrives a number ahead
        Close,            // close the connection cleanly
    };
    Kind kind{};
    std::uint32_t length = 0;

    static Fault silence() { return {Kind::Silence}; }
    static Fault resume() { return {Kind::Resume}; }
    static Fault closeMidPayload() { return {Kind::CloseMidPayload}; }
    static Fault badLength(std::uint32_t length) { return {Kind::BadLength, length}; }
    static Fault replayLastFrame() { return {Kind::ReplayLastFrame}; }
    static Fault alteredFrame() { return {Kind::AlteredFrame}; }
    static Fault sealedVideoFrame() { return {Kind::SealedVideoFrame}; }
    static Fault plainFrame() { return {Kind::PlainFrame}; }
    static Fault skipSequence() { return {Kind::SkipSequence}; }
    static Fault close() { return {Kind::Close}; }
};

// Names as the command line spells them: "silence", "bad-length", ...
std::string faultName(const Fault& fault);
std::string handshakeFaultName(HandshakeFault fault);
// "bad-length:1048576" or "bad-length" with `length` given apart.
std::optional<Fault> parseFault(std::string_view name);
std::optional<HandshakeFault> parseHandshakeFault(std::string_view name);

}  // namespace sv::devicesim
