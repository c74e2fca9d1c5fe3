/*
 * Converts faults and handshake faults to text names and back. Both directions search the same two
 * tables, so a name that is printed can also be parsed. Parsing gives an empty result for text it
 * does not know, while naming falls back to "?".
 */
#include "Faults.h"

#include <array>
#include <charconv>
#include <utility>

namespace sv::devicesim {

namespace {

// A new kind needs an entry here and a larger array size; without one it prints as "?" and cannot
// be parsed.
constexpr std::array<std::pair<Fault::Kind, const char*>, 10> faultNames{{
    {Fault::Kind::Silence, "silence"},
    {Fault::Kind::Resume, "resume"},
    {Fault::Kind::CloseMidPayload, "close-mid-payload"},
    {Fault::Kind::BadLength, "bad-length"},
    {Fault::Kind::ReplayLastFrame, "replay"},
    {Fault::Kind::AlteredFrame, "altered-frame"},
    {Fault::Kind::SealedVideoFrame, "video-kind-frame"},
    {Fault::Kind::PlainFrame, "plain-frame"},
    {Fault::Kind::SkipSequence, "skip-sequence"},
    {Fault::Kind::Close, "close"},
}};

constexpr std::array<std::pair<HandshakeFault, const char*>, 15> handshakeNames{{
    {HandshakeFault::None, "none"},
    {HandshakeFault::RefusePairingExpired, "pairing-expired"},
    {HandshakeFault::RefuseAuthenticationFailed, "authentication-failed"},
    {HandshakeFault::RefuseOther, "refuse-other"},
    {HandshakeFault::UndecodableFailure, "undecodable-failure"},
    {HandshakeFault::AcceptWithMacLabel, "accept-mac-label"},
    {HandshakeFault::AcceptWrongVersion, "accept-wrong-version"},
    {HandshakeFault::HelloWrongTransport, "hello-wrong-transport"},
    {HandshakeFault::HelloWrongVersion, "hello-wrong-version"},
    {HandshakeFault::HelloShortKey, "hello-short-key"},
    {HandshakeFault::HelloWithoutDeviceName, "hello-without-name"},
    {HandshakeFault::UnsupportedType, "unsupported-type"},
    {HandshakeFault::NotAnObject, "not-an-object"},
    {HandshakeFault::AcceptBeforeHello, "accept-before-hello"},
    {HandshakeFault::SilentAfterClientHello, "silent-after-client-hello"},
}};

}  // namespace

// Only the bad-length fault carries a value: with length 70000 it becomes "bad-length:70000", the
// form parseFault reads back.
std::string faultName(const Fault& fault) {
    for (auto [kind, name] : faultNames)
        if (kind == fault.kind)
            return fault.kind == Fault::Kind::BadLength ? std::string(name) + ":" + std::to_string(fault.length) : name;
    return "?";
}

std::string handshakeFaultName(HandshakeFault fault) {
    for (auto [value, name] : handshakeNames)
        if (value == fault) return name;
    return "?";
}

std::optional<Fault> parseFault(std::string_view text) {
    std::string_view name = text, argument;
    // Without a colon the whole text is the name and the argument stays empty.
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        name = text.substr(0, colon);
        argument = text.substr(colon + 1);
    }
    for (auto [kind, known] : faultNames) {
        if (name != known) continue;
        Fault fault{kind};
        // Other faults take no argument: "close" parses, "close:1" does not.
        if (kind != Fault::Kind::BadLength) return argument.empty() ? std::optional(fault) : std::nullopt;
        auto [end, ec] = std::from_chars(argument.data(), argument.data() + argument.size(), fault.length);
        // The whole argument must be one number that fits the field: "bad-length",
        // "bad-length:12x" and an overflowing value are all refused.
        if (argument.empty() || ec != std::errc() || end != argument.data() + argument.size()) return std::nullopt;
        return fault;
    }
    return std::nullopt;
}

// Names must match exactly, including case.
std::optional<HandshakeFault> parseHandshakeFault(std::string_view text) {
    for (auto [value, name] : handshakeNames)
        if (text == name) return value;
    return std::nullopt;
}

}  // namespace sv::devicesim
