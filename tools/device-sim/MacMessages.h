#pragma once
// The control messages the Mac sends to the device ("pong", "ping", "cursor",
// "cursorImg"): parsed into values, and checked against the exact texts the
// Mac is meant to write (member order, number formats), so a test sees both
// what arrived and whether it was written right.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sv::devicesim {

struct PongMessage {
    double t = 0;
    double mt = 0;
    std::optional<std::vector<std::string>> capabilities;
    std::vector<std::string> keyOrder;  // member names in the order received
};

struct MacPingMessage {
    std::int64_t drops = 0;
    std::int64_t pending = 0;
    double inp50 = 0;
    double inp95 = 0;
    std::int64_t capFps = 0;
};

struct CursorMessage {
    bool visible = false;
    double x = 0;  // fractions of the captured display, when visible
    double y = 0;
};

struct CursorImageMessage {
    double nw = 0, nh = 0, ax = 0, ay = 0;
    std::vector<std::uint8_t> png;
};

// What one received control text was. `problem` is empty when the text has
// exactly the form the Mac must write; otherwise it says what is off. A text
// that is not JSON, or has no string "type", has kind Unknown and a problem.
struct MacMessage {
    enum class Kind { Pong, Ping, Cursor, CursorImage, Unknown };
    Kind kind = Kind::Unknown;
    std::string type;
    std::string problem;
    std::optional<PongMessage> pong;
    std::optional<MacPingMessage> ping;
    std::optional<CursorMessage> cursor;
    std::optional<CursorImageMessage> cursorImage;
};

MacMessage parseMacMessage(const std::string& text);

}  // namespace sv::devicesim
