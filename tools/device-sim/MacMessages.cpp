/*
 * Turns one control text from the Mac into a MacMessage. The text is parsed as JSON once, the
 * string "type" picks a parser, and that parser fills its own optional member from the JSON. The
 * form is then checked apart from the values, for most types by matching the raw text, since
 * parsed JSON no longer shows number formats or spacing. A value struct is therefore stored even
 * when `problem` is set, so callers can look at both.
 */
#include "MacMessages.h"

#include "core/Base64.h"

#include <nlohmann/json.hpp>

#include <map>
#include <regex>

namespace sv::devicesim {

using Json = nlohmann::ordered_json;

namespace {

// The cache is keyed by the pointer, not by the pattern's characters, so callers must pass string
// literals; a reused buffer would find the regex of its earlier content. Being thread_local, the
// map needs no lock. regex_match must cover the whole text, so extra characters at either end
// fail.
bool matches(const std::string& text, const char* pattern) {
    static thread_local std::map<const char*, std::regex> cache;
    auto it = cache.find(pattern);
    if (it == cache.end()) it = cache.emplace(pattern, std::regex(pattern)).first;
    return std::regex_match(text, it->second);
}

// Members of the wrong JSON type leave `out` as it was; the exact-text checks
// report them.
void readNumber(const Json& j, const char* key, double& out) {
    // The contains test has to come first: operator[] on a const JSON object requires the key to
    // exist.
    if (j.contains(key) && j[key].is_number()) out = j[key].get<double>();
}
void readInteger(const Json& j, const char* key, std::int64_t& out) {
    if (j.contains(key) && j[key].is_number_integer()) out = j[key].get<std::int64_t>();
}

void parsePong(const Json& j, MacMessage& m) {
    PongMessage p;
    // ordered_json keeps members in the order of the text, which is what makes the order check
    // below possible.
    for (auto& [k, v] : j.items()) p.keyOrder.push_back(k);
    if (j.contains("t") && j["t"].is_number()) p.t = j["t"].get<double>();
    else m.problem = "pong without a numeric \"t\"";
    if (j.contains("mt") && j["mt"].is_number()) p.mt = j["mt"].get<double>();
    else if (m.problem.empty()) m.problem = "pong without a numeric \"mt\"";
    if (j.contains("capabilities")) {
        const auto& c = j["capabilities"];
        std::vector<std::string> caps;
        bool ok = c.is_array();
        if (ok)
            for (const auto& e : c) {
                if (!e.is_string()) ok = false;
                else caps.push_back(e.get<std::string>());
            }
        if (ok) p.capabilities = caps;
        else if (m.problem.empty()) m.problem = "pong capabilities are not a string array";
    }
    // Runs only if nothing was found so far, so `problem` keeps the first and most specific
    // reason. A missing "capabilities" has set no problem yet and is caught here.
    if (m.problem.empty() && p.keyOrder != std::vector<std::string>{"type", "t", "mt", "capabilities"})
        m.problem = "pong members are not type, t, mt, capabilities in this order";
    if (m.problem.empty() && p.capabilities != std::vector<std::string>{"mediaControls"})
        m.problem = "pong capabilities are not [\"mediaControls\"]";
    m.pong = p;
}

void parsePing(const std::string& text, const Json& j, MacMessage& m) {
    MacPingMessage p;
    readInteger(j, "drops", p.drops);
    readInteger(j, "pending", p.pending);
    readNumber(j, "inp50", p.inp50);
    readNumber(j, "inp95", p.inp95);
    readInteger(j, "capFps", p.capFps);
    // Checked on the raw text because 12.5 and 12.50 parse to the same double; only the first,
    // with one decimal, matches.
    if (!matches(text, R"(\{"type":"ping","drops":-?\d+,"pending":-?\d+,"inp50":\d+\.\d,"inp95":\d+\.\d,"capFps":\d+\})"))
        m.problem = "ping is not {\"type\":\"ping\",\"drops\":D,\"pending\":P,\"inp50\":M.M,\"inp95\":N.N,\"capFps\":F}";
    m.ping = p;
}

void parseCursor(const std::string& text, const Json& j, MacMessage& m) {
    CursorMessage c;
    // The hidden form has a single valid spelling. Any other text counts as visible and must pass
    // the pattern below.
    if (text == R"({"type":"cursor","v":0})") {
        m.cursor = c;
        return;
    }
    c.visible = true;
    readNumber(j, "x", c.x);
    readNumber(j, "y", c.y);
    // The pattern lets any single digit stand before the point, so 1.0000 matches it and is
    // refused by the range test that follows.
    if (!matches(text, R"(\{"type":"cursor","x":\d\.\d{4},"y":\d\.\d{4},"v":1\})"))
        m.problem = "cursor is neither {\"type\":\"cursor\",\"x\":X.XXXX,\"y\":Y.YYYY,\"v\":1} nor the hidden form";
    else if (c.x < 0 || c.x >= 1 || c.y < 0 || c.y >= 1)
        m.problem = "cursor position outside 0 <= x, y < 1";
    m.cursor = c;
}

void parseCursorImage(const std::string& text, const Json& j, MacMessage& m) {
    CursorImageMessage c;
    readNumber(j, "nw", c.nw);
    readNumber(j, "nh", c.nh);
    readNumber(j, "ax", c.ax);
    readNumber(j, "ay", c.ay);
    // The Base64 text runs to 32,000 characters: only the short head goes
    // through the pattern, the picture through the strict decoder.
    const std::string marker = R"(,"png":")";
    auto at = text.find(marker);
    bool headOk = at != std::string::npos &&
                  matches(text.substr(0, at), R"(\{"type":"cursorImg","nw":\d+\.\d{5},"nh":\d+\.\d{5},"ax":-?\d+\.\d{3},"ay":-?\d+\.\d{3})");
    // The size test makes sure the closing quote and brace lie behind the 8-character marker
    // instead of overlapping it, which also keeps the length computed for the picture from going
    // below zero.
    bool tailOk = headOk && text.size() >= at + marker.size() + 2 && text.compare(text.size() - 2, 2, "\"}") == 0;
    std::optional<std::vector<std::uint8_t>> png;
    if (tailOk) png = base64Decode(std::string_view(text).substr(at + marker.size(), text.size() - 2 - at - marker.size()));
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!tailOk) m.problem = "cursorImg is not {\"type\":\"cursorImg\",\"nw\":…,\"nh\":…,\"ax\":…,\"ay\":…,\"png\":\"…\"}";
    else if (!png) m.problem = "cursorImg png is not standard Base64";
    else if (png->size() < 8 || !std::equal(signature, signature + 8, png->begin())) m.problem = "cursorImg png is not a PNG";
    else if (png->size() >= 24'000) m.problem = "cursorImg png has 24,000 bytes or more";
    if (png) c.png = std::move(*png);
    m.cursorImage = std::move(c);
}

}  // namespace

MacMessage parseMacMessage(const std::string& text) {
    MacMessage m;
    // With exceptions turned off, broken JSON comes back as a discarded value, which the next test
    // turns into a problem.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("type") || !j["type"].is_string()) {
        m.problem = "not a JSON object with a string \"type\"";
        return m;
    }
    m.type = j["type"].get<std::string>();
    if (m.type == "pong") {
        m.kind = MacMessage::Kind::Pong;
        parsePong(j, m);
    } else if (m.type == "ping") {
        m.kind = MacMessage::Kind::Ping;
        parsePing(text, j, m);
    } else if (m.type == "cursor") {
        m.kind = MacMessage::Kind::Cursor;
        parseCursor(text, j, m);
    } else if (m.type == "cursorImg") {
        m.kind = MacMessage::Kind::CursorImage;
        parseCursorImage(text, j, m);
    } else {
        m.problem = "unknown message type \"" + m.type + "\"";
    }
    return m;
}

}  // namespace sv::devicesim
