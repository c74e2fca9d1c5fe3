#pragma once
// The device's side of the secure handshake for one connection: it opens with
// its server hello, checks the Mac's client hello (mode, proof, transport),
// answers with its accept or a failure, and yields the session keys. Pairings
// made by code or USB trust are stored; "paired" needs a stored pairing.

#include "DevicePairingStore.h"
#include "Faults.h"
#include "securechannel/SecureSession.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sv::devicesim {

struct HandshakeSettings {
    bool usb = false;  // the transport named in the hello and the transcript
    std::string deviceName;
    std::string pairingCode;  // six digits
    bool allowUsbTrust = true;
    HandshakeFault fault = HandshakeFault::None;
    std::string failureMessage;
};

class DeviceHandshake {
public:
    // `identity` is the device's 32-byte raw X25519 private key.
    DeviceHandshake(const KeyBytes& identity, DevicePairingStore& store, HandshakeSettings settings);
    ~DeviceHandshake();

    // The plain messages the device sends as soon as the connection is up.
    std::vector<std::string> opening();

    struct Step {
        enum class State { Waiting, Secured, Refused, Silent };
        State state = State::Waiting;
        std::vector<std::string> replies;  // plain messages to write, in order
        // Once secured: the sealed-frame state in the device's role (it seals
        // with the device-to-Mac key and opens with the Mac-to-device key).
        std::unique_ptr<securechannel::SecureSession> session;
        std::string mode;    // the Mac's pairing mode, once its hello was read
        std::string detail;  // why the device refused, or what it did
    };
    // One plain payload from the Mac.
    Step handle(std::span<const std::uint8_t> payload);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A new random six-digit code.
std::string randomPairingCode();
// A new device identity (raw private key) and its raw public key.
KeyBytes generateIdentity();
KeyBytes publicKeyOf(const KeyBytes& identity);

}  // namespace sv::devicesim
