#pragma once
// The simulated companion app: a device that listens on loopback TCP (the
// "wifi" transport, or the target the fake USB daemon bridges to for "usb"),
// plays the device's side of the handshake, sends its screen description,
// input and pings as sealed control frames, and records everything the Mac
// sends, checking the strict sequence of sealed frames.

#include "DeviceMessages.h"
#include "DevicePairingStore.h"
#include "Faults.h"
#include "SimulatorEvents.h"
#include "VideoSink.h"
#include "core/Time.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace sv::devicesim {

enum class Transport { Wifi, Usb };
const char* transportName(Transport transport);

struct SimulatorConfig {
    std::string host = "127.0.0.1";  // loopback only: 127.0.0.1 or ::1
    std::uint16_t port = 0;          // 0: an ephemeral port, see DeviceSimulator::port()
    // What the device tells the Mac it is reached over; "usb" when it sits
    // behind the fake USB daemon.
    Transport transport = Transport::Wifi;
    std::string deviceName = "Simulated iPad";
    // The six-digit code the device shows for Wi-Fi pairing; empty: a random one.
    std::string pairingCode;
    bool allowUsbTrust = true;
    // Pairing record and device identity kept in this file; empty: in memory.
    std::filesystem::path pairingFile;
    ScreenDescription screen;
    // Sent as the first control message of every secured connection.
    bool sendHelloWhenSecured = true;
    // Automatic "ping" with the device's clock; zero: none.
    Duration pingInterval{0};
    HandshakeFault handshakeFault = HandshakeFault::None;
    // The "message" of refusals the device sends.
    std::string failureMessage = "Pairing on the iPhone or iPad was refused.";
    // Keep each video frame's Annex B bytes in its event (tests); the sink
    // always sees them.
    bool keepVideoPayloads = true;
    // Close the link when a frame from the Mac is out of order or does not open.
    bool closeOnProtocolError = true;
    std::shared_ptr<VideoSink> videoSink;
    // The kernel's receive buffer of each connection, in bytes; zero: the
    // system's own, which grows to megabytes. A small one lets a device that
    // stops reading back the Mac's sends up after a few frames.
    int receiveBufferBytes = 0;
    // Clocks for the ping timer and the message times; the machine's by default.
    TimeSource* time = nullptr;
};

struct LatencySummary {
    std::size_t samples = 0;
    double medianMs = 0;
    double p99Ms = 0;
};

struct SimulatorStats {
    std::uint64_t connections = 0;
    std::uint64_t securedConnections = 0;
    std::uint64_t refusedHandshakes = 0;
    std::string lastMode;  // pairing mode of the last client hello
    std::uint64_t pongs = 0, pings = 0, cursors = 0, cursorImages = 0, unknownControl = 0;
    std::uint64_t malformedMessages = 0;  // received texts not in their exact form
    std::uint64_t videoFrames = 0, keyFrames = 0, videoBytes = 0;
    std::uint64_t decodedFrames = 0, decodeErrors = 0;
    std::uint64_t protocolErrors = 0;
    double videoMbps = 0;          // Annex B bytes between the first and last frame
    LatencySummary decodeLatency;  // capture (timing prefix) to decoded picture
    LatencySummary arrivalLatency; // capture to arrival at the device
};

class DeviceSimulator {
public:
    explicit DeviceSimulator(SimulatorConfig config);
    ~DeviceSimulator();
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    // Binds, listens and returns the port. Throws std::runtime_error when the
    // address is not loopback or cannot be bound.
    std::uint16_t start();
    // Closes the listener and the connection; idempotent.
    void stop();
    std::uint16_t port() const;

    // Seals and sends one control message on the secured connection; false
    // when there is none or the device is silenced. Returns once the frame is
    // queued for writing, so successive sends keep their order.
    bool send(const std::string& controlJson);
    void inject(const Fault& fault);
    // Applies to connections that start after the call.
    void setHandshakeFault(HandshakeFault fault);
    void setScreen(const ScreenDescription& screen);
    // Drops the current connection, if any (the Mac sees the link end).
    void closeConnection();

    bool isSecured() const;
    const std::string& pairingCode() const;
    // The device's 32-byte raw public key.
    KeyBytes publicKey() const;
    DevicePairingStore& pairings();

    EventLog& events() { return *events_; }
    const EventLog& events() const { return *events_; }
    bool waitFor(const EventLog::Predicate& predicate, Duration timeout) const {
        return events_->waitFor(predicate, timeout);
    }
    bool waitForCount(EventKind kind, std::size_t n, Duration timeout) const {
        return events_->waitForCount(kind, n, timeout);
    }
    std::optional<Event> waitForEvent(EventKind kind, Duration timeout, std::size_t n = 1) const {
        return events_->waitForEvent(kind, timeout, n);
    }
    SimulatorStats stats() const;

private:
    struct Impl;
    std::unique_ptr<EventLog> events_;
    std::unique_ptr<Impl> impl_;
};

SimulatorStats summarize(const std::vector<Event>& events);

}  // namespace sv::devicesim
