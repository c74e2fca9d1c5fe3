#pragma once
// The device's screen description and the lock-protected record, shared by the
// session's queue and its capture flows, of the latest description, the desktop
// size in use, a change counter and the single-flight flag that keeps start-up,
// capture rebuilds and topology reconciliation from overlapping.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace sv::sender {

// From the device's "hello" control message.
struct PhoneInfo {
    std::int64_t pixelsWide = 0;
    std::int64_t pixelsHigh = 0;
    double scale = 0;
    std::optional<std::string> device;
    std::optional<bool> allowsDesktopResize;

    // The five keys at the top level of the message; a missing or ill-typed
    // required key, or an ill-typed optional one, gives nothing.
    static std::optional<PhoneInfo> decode(const nlohmann::json& message);
    bool operator==(const PhoneInfo&) const = default;
};

struct RemoteDesktopSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    double scale = 0;
    bool operator==(const RemoteDesktopSize&) const = default;
};

class RemoteDesktopSession {
public:
    // Every member below is used with `lock` held.
    std::mutex lock;

    // Stores a valid description (4..8192 pixels each way, 0 < scale <= 8,
    // finite); a changed one raises `generation`. False when invalid.
    bool accept(const PhoneInfo& info);
    // The latest description with its size replaced by the desktop size to use
    // (stored as configuredSize); nothing before the first hello.
    std::optional<PhoneInfo> currentConfiguration();

    // The single-flight flag. Returns false when another flow holds it.
    bool tryTakeRebuilding();
    void releaseRebuilding();

    std::optional<PhoneInfo> latest;
    std::optional<RemoteDesktopSize> configuredSize;
    std::uint64_t generation = 0;
    bool rebuilding = false;
};

}  // namespace sv::sender
