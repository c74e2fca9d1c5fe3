// The device's outgoing messages, the checks on what the Mac sends, and the
// video payload parser.

#include "device-sim/DeviceMessages.h"
#include "device-sim/LinkFrame.h"
#include "device-sim/MacMessages.h"
#include "device-sim/VideoPayload.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace sv::devicesim;
using Json = nlohmann::json;

// Checks the message layer without a socket: the builders for the device's JSON messages, the
// parser for the Mac's messages, the video payload parser and the link frame lengths. Most tests
// are tables of texts with the expected outcome. The Mac-side parser reports a kind and a problem
// separately, so a message can be recognised and still be faulted. The video parser returns a
// string when the timing prefix is wrong, but a payload with a layout problem when just the
// picture's layout is.
TEST(DeviceMessages, EveryInputMessageCarriesTheMembersTheDispatcherReads) {
    struct Case {
        std::string text;
        Json expected;
    } cases[] = {
        {message::hello({1170, 2532, 3.0, "Phone", false}),
         {{"type", "hello"}, {"pixelsWide", 1170}, {"pixelsHigh", 2532}, {"scale", 3.0}, {"device", "Phone"},
          {"allowsDesktopResize", false}}},
        {message::ping(12), {{"type", "ping"}, {"t", 12.0}}},
        {message::stats(R"({"fps":59,"type":"ignored"})"), {{"type", "stats"}, {"fps", 59}}},
        {message::touch("began", 0.25, 0.5, 1000.0),
         {{"type", "touch"}, {"phase", "began"}, {"x", 0.25}, {"y", 0.5}, {"t", 1000.0}}},
        {message::touch("moved", 0.1, 0.2), {{"type", "touch"}, {"phase", "moved"}, {"x", 0.1}, {"y", 0.2}}},
        {message::scroll(-3, 4.5), {{"type", "scroll"}, {"dx", -3.0}, {"dy", 4.5}}},
        {message::pointerMotion(1, -1), {{"type", "pointerMotion"}, {"dx", 1.0}, {"dy", -1.0}}},
        {message::pointerButton("left", "down", 2),
         {{"type", "pointerButton"}, {"button", "left"}, {"action", "down"}, {"count", 2}}},
        {message::pointerButton("right", "up"), {{"type", "pointerButton"}, {"button", "right"}, {"action", "up"}}},
        {message::textInput("héllo \"x\""), {{"type", "textInput"}, {"text", "héllo \"x\""}}},
        {message::keyPress(4, {"command", "shift"}),
         {{"type", "keyPress"}, {"hidUsage", 4}, {"modifiers", {"command", "shift"}}}},
        {message::keyPressNamed("a"), {{"type", "keyPress"}, {"key", "a"}, {"modifiers", Json::array()}}},
        {message::systemGesture("missionControl"), {{"type", "systemGesture"}, {"gesture", "missionControl"}}},
        {message::mediaAction("playPause"), {{"type", "mediaAction"}, {"action", "playPause"}}},
        {message::keyFrameRequest(), {{"type", "kf"}}},
    };
    for (const auto& c : cases) {
        // Comparing parsed objects ignores the order of members, so the order is left to the text
        // check that follows.
        EXPECT_EQ(Json::parse(c.text), c.expected) << c.text;
        // With position 0, rfind can match at the very start alone, which makes this a prefix
        // test.
        EXPECT_EQ(c.text.rfind("{\"type\":", 0), 0u) << "type first: " << c.text;
    }
    // Integers stay integers: the dispatcher refuses 2.0 as a count.
    EXPECT_NE(message::pointerButton("left", "down", 2).find("\"count\":2}"), std::string::npos);
}

TEST(MacMessages, PongIsCheckedForKeyOrderAndCapabilities) {
    struct Case {
        const char* text;
        // Whether the problem text must be empty. The refused cases differ from the good one in a
        // single respect: t and mt swapped, capabilities missing, capabilities empty, or t sent as
        // a string.
        bool wellFormed;
    } cases[] = {
        {R"({"type":"pong","t":12,"mt":1700000000000.5,"capabilities":["mediaControls"]})", true},
        {R"({"type":"pong","mt":1.0,"t":12,"capabilities":["mediaControls"]})", false},
        {R"({"type":"pong","t":12,"mt":1.0})", false},
        {R"({"type":"pong","t":12,"mt":1.0,"capabilities":[]})", false},
        {R"({"type":"pong","t":"12","mt":1.0,"capabilities":["mediaControls"]})", false},
    };
    for (const auto& c : cases) {
        auto m = parseMacMessage(c.text);
        // The kind comes from the type member and stays Pong for faulty messages too, so a log
        // still shows what the Mac meant to send.
        EXPECT_EQ(m.kind, MacMessage::Kind::Pong) << c.text;
        EXPECT_EQ(m.problem.empty(), c.wellFormed) << c.text << " -> " << m.problem;
    }
    auto m = parseMacMessage(R"({"type":"pong","t":12,"mt":1700000000000.5,"capabilities":["mediaControls"]})");
    ASSERT_TRUE(m.pong);
    EXPECT_EQ(m.pong->t, 12);
    // Exact comparison works because a double has room for this value: it lies between 2^40 and
    // 2^41, which leaves 12 bits for the fraction, and .5 needs one.
    EXPECT_EQ(m.pong->mt, 1700000000000.5);
}

TEST(MacMessages, PingAndCursorTextsMustMatchTheirTemplates) {
    struct Case {
        const char* text;
        // The kind is listed per case because it depends on how the text is broken. Writing 5,0
        // with a decimal comma makes the JSON invalid, so the kind is Unknown, while 5 in place of
        // 5.0 or a space after a comma still gives Ping with a problem.
        MacMessage::Kind kind;
        bool wellFormed;
    } cases[] = {
        {R"({"type":"ping","drops":0,"pending":1,"inp50":5.0,"inp95":9.0,"capFps":60})", MacMessage::Kind::Ping, true},
        {R"({"type":"ping","drops":0,"pending":1,"inp50":5,"inp95":9.0,"capFps":60})", MacMessage::Kind::Ping, false},
        {R"({"type":"ping","drops":0,"pending":1,"inp50":5,0,"inp95":9.0,"capFps":60})", MacMessage::Kind::Unknown, false},
        {R"({"type":"ping", "drops":0,"pending":1,"inp50":5.0,"inp95":9.0,"capFps":60})", MacMessage::Kind::Ping, false},
        {R"({"type":"cursor","x":0.5000,"y":0.2500,"v":1})", MacMessage::Kind::Cursor, true},
        {R"({"type":"cursor","x":0.5,"y":0.2500,"v":1})", MacMessage::Kind::Cursor, false},
        {R"({"type":"cursor","x":1.0000,"y":0.2500,"v":1})", MacMessage::Kind::Cursor, false},
        {R"({"type":"cursor","v":0})", MacMessage::Kind::Cursor, true},
        {R"({"type":"cursor","v":0,"x":0.1})", MacMessage::Kind::Cursor, false},
        {R"({"type":"mystery"})", MacMessage::Kind::Unknown, false},
        {"[1,2]", MacMessage::Kind::Unknown, false},
    };
    for (const auto& c : cases) {
        auto m = parseMacMessage(c.text);
        EXPECT_EQ(m.kind, c.kind) << c.text;
        // Numbers are checked as written, not by value: x must be 0.5000, so 0.5 is faulted
        // although it is the same number. 1.0000 is faulted as well, and a hidden cursor must not
        // carry a position.
        EXPECT_EQ(m.problem.empty(), c.wellFormed) << c.text << " -> " << m.problem;
    }
    auto hidden = parseMacMessage(R"({"type":"cursor","v":0})");
    EXPECT_FALSE(hidden.cursor->visible);
    auto shown = parseMacMessage(R"({"type":"cursor","x":0.5000,"y":0.2500,"v":1})");
    EXPECT_TRUE(shown.cursor->visible);
    EXPECT_EQ(shown.cursor->y, 0.25);
}

TEST(MacMessages, CursorImageDecodesItsPngAndRefusesOtherBytes) {
    const std::string png = "iVBORw0KGgo=";  // the 8-byte PNG signature
    // nw is passed as text so that its digits reach the parser unchanged. As a number, it could
    // not show the difference in decimals between the good case and the short one below.
    auto text = [](const std::string& nw, const std::string& b64) {
        return R"({"type":"cursorImg","nw":)" + nw + R"(,"nh":0.03556,"ax":0.125,"ay":0.125,"png":")" + b64 + "\"}";
    };
    auto good = parseMacMessage(text("0.02222", png));
    EXPECT_EQ(good.problem, "");
    ASSERT_TRUE(good.cursorImage);
    // Twelve base64 characters stand for 9 bytes, and the one padding sign takes one off, leaving
    // 8.
    EXPECT_EQ(good.cursorImage->png.size(), 8u);
    EXPECT_DOUBLE_EQ(good.cursorImage->nw, 0.02222);
    EXPECT_NE(parseMacMessage(text("0.0222", png)).problem, "");
    EXPECT_NE(parseMacMessage(text("0.02222", "aGVsbG8=")).problem, "");  // not a PNG
    EXPECT_NE(parseMacMessage(text("0.02222", "iVBORw0KGgo")).problem, "");  // bad padding
    // A long picture goes through without the pattern engine.
    std::string big = "iVBORw0KGgo" + std::string(31992, 'A') + "=";
    // The text has 11 + 31,992 + 1 = 32,004 characters, or 8,001 groups of 3 bytes less one for
    // the padding: 24,002 bytes, just over the limit. The exact problem text shows that the size
    // was the reason for refusal.
    EXPECT_EQ(parseMacMessage(text("0.02222", big)).problem, "cursorImg png has 24,000 bytes or more");
}

TEST(VideoPayload, TimingPrefixIsParsedStrictly) {
    // The low five bits of the byte after a start code give the unit type: 0x67 is 7, 0x68 is 8
    // and 0x65 is 5. These are the parameter sets followed by the key picture.
    const std::vector<std::uint8_t> idr = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 9, 9};
    const std::vector<std::uint8_t> p = {0, 0, 0, 1, 0x41, 7, 7};
    // The picture follows the closing brace of the prefix directly, with no separator or length
    // between them.
    auto payload = [](const std::string& prefix, const std::vector<std::uint8_t>& picture) {
        auto bytes = toBytes(prefix);
        bytes.insert(bytes.end(), picture.begin(), picture.end());
        return bytes;
    };
    auto key = parseVideoPayload(payload(videoTimingPrefix(1700000000123, 1700000000130), idr));
    ASSERT_TRUE(std::holds_alternative<VideoPayload>(key));
    auto& k = std::get<VideoPayload>(key);
    EXPECT_EQ(k.captureMs, 1700000000123);
    EXPECT_EQ(k.sendMs, 1700000000130);
    EXPECT_TRUE(k.keyFrame);
    EXPECT_EQ(k.nalTypes, (std::vector<int>{7, 8, 5}));
    EXPECT_EQ(k.layoutProblem, "");
    // The stored picture starts after the prefix and keeps its start codes.
    EXPECT_EQ(k.annexB, idr);

    auto delta = std::get<VideoPayload>(parseVideoPayload(payload(R"({"cap":0,"snd":5})", p)));
    // 0x41 is unit type 1, an ordinary picture, so this is no key frame. A capture time of 0 is
    // accepted.
    EXPECT_FALSE(delta.keyFrame);

    // The prefix has one accepted spelling: cap then snd, whole numbers without sign or leading
    // zero, no spaces and no further members.
    const char* bad[] = {R"({"cap": 1,"snd":2})", R"({"cap":01,"snd":2})", R"({"cap":1.5,"snd":2})",
                         R"({"snd":2,"cap":1})", R"({"cap":1,"snd":-2})", R"({"cap":1,"snd":2,"x":1})",
                         R"({"cap":1,"snd":2} )"};
    for (const char* prefix : bad)
        EXPECT_TRUE(std::holds_alternative<std::string>(parseVideoPayload(payload(prefix, p)))) << prefix;

    // A key frame without its parameter sets up front, or a 3-byte start code.
    auto noSps = std::get<VideoPayload>(parseVideoPayload(payload(R"({"cap":1,"snd":2})", {0, 0, 0, 1, 0x65, 1})));
    // The prefix is good here, so the result is still a VideoPayload and the trouble is reported
    // in layoutProblem.
    EXPECT_NE(noSps.layoutProblem, "");
    auto shortCode =
        std::get<VideoPayload>(parseVideoPayload(payload(R"({"cap":1,"snd":2})", {0, 0, 0, 1, 0x41, 1, 0, 0, 1, 0x41, 2})));
    EXPECT_NE(shortCode.layoutProblem, "");
}

TEST(LinkFrame, LengthBounds) {
    auto frame = encodeLinkFrame(toBytes("0123456789"));
    // Four bytes of length prefix plus the ten bytes of payload.
    EXPECT_EQ(frame.size(), 14u);
    EXPECT_EQ(decodeLengthPrefix(std::span<const std::uint8_t, 4>(frame.data(), 4)), 10u);
    // checkFrameLength returns the objection, so true means refused. Lengths from 1 to 1,048,575
    // pass; 0 and 1,048,576 don't.
    EXPECT_TRUE(checkFrameLength(0));
    EXPECT_FALSE(checkFrameLength(1));
    EXPECT_FALSE(checkFrameLength(1'048'575));
    EXPECT_TRUE(checkFrameLength(1'048'576));
    // The most significant byte goes first: 1,048,576 is 0x00100000.
    EXPECT_EQ(encodeLengthPrefix(1'048'576), (Bytes{0x00, 0x10, 0x00, 0x00}));
}
