#pragma once
// What the simulated device saw and did, in order: connections, the handshake,
// every message the Mac sent, video frames and protocol errors. Tests wait on
// this log instead of sleeping.

#include "MacMessages.h"
#include "VideoPayload.h"
#include "core/Time.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sv::devicesim {

enum class EventKind {
    Connected,         // a Mac connected (text: the peer's address)
    ClientHello,       // the Mac's client hello arrived (text: its mode)
    HandshakeRefused,  // the device answered with a failure (text: code)
    Secured,           // accept sent; sealed frames from now on (text: mode)
    Disconnected,      // the connection ended (text: why)
    Pong,
    Ping,
    Cursor,
    CursorImage,
    UnknownControl,    // a control text of any other type, or not parseable
    Video,
    VideoDecoded,      // the video sink produced a picture (latencyMs set)
    ProtocolError,     // bad length, a frame that did not open, out-of-order sequence, ...
    Sent,              // the device sent a control message (text: the JSON)
    FaultInjected,     // text: the fault's name
};

const char* eventKindName(EventKind kind);

struct VideoFrameInfo {
    std::uint64_t sequence = 0;
    std::int64_t captureMs = 0;
    std::int64_t sendMs = 0;
    std::int64_t receivedMs = 0;  // device wall clock at arrival
    std::size_t annexBBytes = 0;
    bool keyFrame = false;
    std::vector<int> nalTypes;
    std::vector<std::uint8_t> annexB;  // kept unless the simulator is told not to
};

struct Event {
    EventKind kind{};
    std::uint64_t connection = 0;  // 1 for the first connection, then 2, ...
    SteadyTime at{};
    std::string text;     // raw JSON of messages; reason or detail otherwise
    std::string problem;  // non-empty when a received message is not in the exact form the Mac must write
    std::optional<std::uint64_t> sequence;  // of a sealed frame received
    std::optional<PongMessage> pong;
    std::optional<MacPingMessage> ping;
    std::optional<CursorMessage> cursor;
    std::optional<CursorImageMessage> cursorImage;
    std::optional<VideoFrameInfo> video;
    std::optional<double> latencyMs;  // capture to decoded picture
};

// Append-only, thread-safe; waits are on a condition variable.
class EventLog {
public:
    explicit EventLog(TimeSource& time = systemTime()) : time_(time) {}

    void append(Event e);
    // Called on the appending thread after each event, outside the log's lock.
    void setObserver(std::function<void(const Event&)> observer);
    std::vector<Event> snapshot() const;
    std::size_t count(EventKind kind) const;
    std::vector<Event> ofKind(EventKind kind) const;

    using Predicate = std::function<bool(const std::vector<Event>&)>;
    // True once `predicate` holds on the log; false when `timeout` passes first.
    bool waitFor(const Predicate& predicate, Duration timeout) const;
    // The n-th (1-based) event of `kind`, waiting for it.
    std::optional<Event> waitForEvent(EventKind kind, Duration timeout, std::size_t n = 1) const;
    bool waitForCount(EventKind kind, std::size_t n, Duration timeout) const;

private:
    TimeSource& time_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    std::function<void(const Event&)> observer_;
};

}  // namespace sv::devicesim
