/*
 * Checks the sender's lookup tables, its JSON and log texts, and the choice of the remote desktop
 * size. Most of the tests call plain functions with literal input and compare exact results,
 * because the other end parses these texts. Latency samples go through a bounded window to
 * percentiles and from there into the ping text. A phone's description is decoded strictly, then
 * accepted by a session, which derives the desktop size from it. That session keeps its latest
 * description, a change counter and the chosen size between calls, so the order of calls matters
 * in its tests.
 */
#include "sender/ControlTables.h"
#include "sender/JsonFields.h"
#include "sender/RemoteDesktopSession.h"
#include "sender/SenderTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sv::sender {
namespace {

// Raw names are matched case-sensitively, so "Mirror" and "Best" are unknown. An unknown name
// gives nullopt and no default.
TEST(ValueTypes, RawValuesAreExactAndQualitiesCarryTheirTables) {
    EXPECT_EQ(captureModeFromRaw("mirror"), CaptureMode::mirror);
    EXPECT_EQ(captureModeFromRaw("extend"), CaptureMode::extend);
    EXPECT_EQ(captureModeFromRaw("Mirror"), std::nullopt);
    EXPECT_EQ(streamQualityFromRaw("Best"), std::nullopt);
    struct Row {
        StreamQuality q;
        const char* raw;
        double scale;
        std::int64_t bitRate;
        const char* title;
    } rows[] = {{StreamQuality::best, "best", 1.0, 18'000'000, "Best (native)"},
                {StreamQuality::balanced, "balanced", 0.75, 10'000'000, "Balanced (75%)"},
                {StreamQuality::fast, "fast", 0.5, 6'000'000, "Fast (50%)"}};
    // Converts each quality to its name and back, so the two lookups cannot drift apart.
    for (auto& r : rows) {
        EXPECT_EQ(rawValue(r.q), r.raw);
        EXPECT_EQ(streamQualityFromRaw(r.raw), r.q);
        EXPECT_EQ(captureScale(r.q), r.scale);
        EXPECT_EQ(averageBitRate(r.q), r.bitRate);
        EXPECT_EQ(title(r.q), r.title);
    }
    // The scaled size is cut down to an even number: 2388 * 0.75 = 1791 becomes 1790, and 982 *
    // 0.75 = 736.5 becomes 736. 1512 gives 1134, which is even already and stays.
    EXPECT_EQ(scaledCaptureDimension(2388, StreamQuality::balanced), 1790);
    EXPECT_EQ(scaledCaptureDimension(1668, StreamQuality::balanced), 1250);
    EXPECT_EQ(scaledCaptureDimension(1512, StreamQuality::balanced), 1134);
    EXPECT_EQ(scaledCaptureDimension(982, StreamQuality::balanced), 736);
}

// A wrong type is treated like a missing member: the result is nullopt and nothing throws.
TEST(JsonFields, TypesAreCheckedPerMember) {
    auto j = nlohmann::json::parse(R"({"i":4,"f":2.5,"w":3.0,"s":"x","b":true,"big":1e300,"u":18446744073709551615,
                                      "arr":["a","b"],"mixed":["a",5]})");
    EXPECT_EQ(json::integer(j, "i"), 4);
    // A number written as 3.0 counts as an integer because it has no fraction. 2.5 does not, and
    // neither do 1e300 and 2^64 - 1, which lie outside the signed 64-bit range.
    EXPECT_EQ(json::integer(j, "w"), 3);
    EXPECT_EQ(json::integer(j, "f"), std::nullopt);
    EXPECT_EQ(json::integer(j, "big"), std::nullopt);
    EXPECT_EQ(json::integer(j, "u"), std::nullopt);
    EXPECT_EQ(json::integer(j, "s"), std::nullopt);
    EXPECT_EQ(json::number(j, "i"), 4.0);
    EXPECT_EQ(json::number(j, "s"), std::nullopt);
    EXPECT_EQ(json::string(j, "i"), std::nullopt);
    EXPECT_EQ(json::boolean(j, "b"), true);
    EXPECT_EQ(json::stringArray(j, "arr"), (std::vector<std::string>{"a", "b"}));
    // One element of the wrong type rejects the whole array; the valid strings are not returned on
    // their own.
    EXPECT_EQ(json::stringArray(j, "mixed"), std::nullopt);
    EXPECT_EQ(json::string(j, "missing"), std::nullopt);
}

TEST(JsonFields, ParseIsStrict) {
    // Passes pointer and length, so the parser must keep to the given size and not look for a
    // terminator.
    auto ok = [](std::string_view s) {
        return json::parse(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()).has_value();
    };
    EXPECT_TRUE(ok(R"({"type":"ping"})"));
    // The object is complete before the stray text, so the parser has to read to the end of the
    // input to refuse this.
    EXPECT_FALSE(ok(R"({"type":"ping"} x)"));
    // The byte 0xFF cannot occur in UTF-8, so the text is refused although its structure is valid
    // JSON.
    EXPECT_FALSE(ok("{\"type\":\"\xff\"}"));
    EXPECT_FALSE(ok(""));
}

// Compares whole strings, which fixes the member order and the number format: 12 is written as
// 12.0. An absent capability list is left out instead of being written as null.
TEST(RemotePong, EncodesTypeTMtCapabilitiesInOrderWithFullPrecision) {
    RemotePong pong{"pong", 12, 1767000000123.25, std::vector<std::string>{"mediaControls"}};
    EXPECT_EQ(pong.encode(), R"({"type":"pong","t":12.0,"mt":1767000000123.25,"capabilities":["mediaControls"]})");
    RemotePong bare{"pong", 0.1, 2, std::nullopt};
    EXPECT_EQ(bare.encode(), R"({"type":"pong","t":0.1,"mt":2.0})");
    auto back = RemotePong::decode(pong.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->t, 12);
    EXPECT_EQ(back->mt, 1767000000123.25);
    EXPECT_EQ(back->capabilities, (std::vector<std::string>{"mediaControls"}));
    // mt is required, so decoding fails instead of filling in a 0.
    EXPECT_FALSE(RemotePong::decode(R"({"type":"pong","t":1})"));
}

// The lookup goes from name to action to key number. As "Mute" shows, the names are
// case-sensitive.
TEST(RemoteMediaAction, NamesMapToTheirKeyTypes) {
    std::pair<const char*, int> rows[] = {{"rewind", 20}, {"playPause", 16}, {"fastForward", 19},
                                          {"volumeDown", 1}, {"mute", 7},     {"volumeUp", 0}};
    for (auto& [name, key] : rows) {
        auto action = remoteMediaActionFromRaw(name);
        ASSERT_TRUE(action) << name;
        EXPECT_EQ(mediaKeyType(*action), key) << name;
    }
    EXPECT_FALSE(remoteMediaActionFromRaw("Mute"));
    EXPECT_FALSE(remoteMediaActionFromRaw(""));
}

TEST(HidUsageTable, HasItsEntriesAndItsGaps) {
    // The samples below cover only part of the table, so the size check catches an entry that was
    // added or lost elsewhere.
    EXPECT_EQ(hidUsageTableSize(), 113u);
    // Several usages may share a key code: 0x31 and 0x32 both give 42, 0x46 and 0x68 both give
    // 105. The table can therefore not be reversed without losing entries.
    std::pair<int, int> rows[] = {{0x04, 0},   {0x1D, 6},   {0x1E, 18},  {0x27, 29},  {0x28, 36},  {0x2C, 49},
                                  {0x31, 42},  {0x32, 42},  {0x38, 44},  {0x39, 57},  {0x3A, 122}, {0x45, 111},
                                  {0x46, 105}, {0x48, 113}, {0x49, 114}, {0x4F, 124}, {0x52, 126}, {0x58, 76},
                                  {0x62, 82},  {0x63, 65},  {0x64, 10},  {0x65, 110}, {0x67, 81},  {0x68, 105},
                                  {0x6F, 90},  {0x75, 114}, {0x7F, 74},  {0x81, 73},  {0x90, 104}, {0x91, 102}};
    for (auto& [usage, code] : rows) EXPECT_EQ(hidUsageToKeyCode(usage), code) << std::hex << usage;
    // Probes unmapped values between and beyond the mapped ones, including a negative one, which a
    // plain array index would not survive.
    for (int usage : {0x00, 0x03, 0x66, 0x70, 0x74, 0x76, 0x7E, 0x82, 0x8F, 0x92, 999, -1})
        EXPECT_EQ(hidUsageToKeyCode(usage), std::nullopt) << std::hex << usage;
    // 0 is a real key code, so callers must test for nullopt and not for zero.
    EXPECT_EQ(namedKeyCode("a"), 0);
    EXPECT_EQ(namedKeyCode("forwardDelete"), 117);
    EXPECT_EQ(namedKeyCode("up"), 126);
    EXPECT_EQ(namedKeyCode("A"), std::nullopt);
}

TEST(LatencyWindow, KeepsSamplesInsideTheBoundsAndTrims) {
    std::vector<double> window;
    // Both limits are exclusive: -50 and 1000 are dropped, while -30 and 999.5 are kept. A kept
    // negative value is stored as 0. NaN is dropped as well, since it would upset the sorting for
    // the percentiles.
    struct Row {
        double latency;
        bool kept;
        double stored;
    } rows[] = {{1000, false, 0}, {999.5, true, 999.5}, {-30, true, 0}, {-50, false, 0},
                {-60, false, 0},  {std::nan(""), false, 0}, {12, true, 12}};
    for (auto& r : rows) {
        auto before = window.size();
        addLatencySample(window, r.latency);
        EXPECT_EQ(window.size(), before + (r.kept ? 1 : 0)) << r.latency;
        if (r.kept) {
            EXPECT_EQ(window.back(), r.stored);
        }
    }
    window.clear();
    // 240 samples fit without trimming. The next one makes 241, and the oldest 120 are removed at
    // once, which leaves 121 with sample 120 in front.
    for (int i = 0; i < 240; ++i) addLatencySample(window, i);
    EXPECT_EQ(window.size(), 240u);
    addLatencySample(window, 500);
    ASSERT_EQ(window.size(), 121u);
    EXPECT_EQ(window.front(), 120);
    EXPECT_EQ(window.back(), 500);
}

TEST(LatencyWindow, PercentilesAndThePingText) {
    // The input is unsorted. In order it is 1, 3, 5, 9, where index 4 / 2 = 2 gives 5 as the
    // median and the last entry, 9, is the 95th percentile.
    auto p = latencyPercentiles({5, 1, 9, 3});
    EXPECT_EQ(p.p50, 5);
    EXPECT_EQ(p.p95, 9);
    EXPECT_EQ(pingText(3, 1, p, 60), R"({"type":"ping","drops":3,"pending":1,"inp50":5.0,"inp95":9.0,"capFps":60})");
    // An empty window gives zeros, so a ping can be sent before the first sample arrives.
    EXPECT_EQ(pingText(0, 0, latencyPercentiles({}), 0),
              R"({"type":"ping","drops":0,"pending":0,"inp50":0.0,"inp95":0.0,"capFps":0})");
    auto half = latencyPercentiles({2.5});
    EXPECT_EQ(half.p50, 3);  // halves away from zero
    std::vector<double> twenty;
    for (int i = 1; i <= 20; ++i) twenty.push_back(i);
    EXPECT_EQ(latencyPercentiles(twenty).p95, 20);  // index min(19, 19)
    EXPECT_EQ(latencyPercentiles(twenty).p50, 11);  // upper middle
}

TEST(CursorTexts, FixedFormatsWithDotDecimals) {
    EXPECT_EQ(cursorPositionText(0.5, 0.25), R"({"type":"cursor","x":0.5000,"y":0.2500,"v":1})");
    EXPECT_EQ(cursorHiddenText, R"({"type":"cursor","v":0})");
    // 32 / 1440 = 0.02222 and 32 / 900 = 0.035555..., which rounds to 0.03556. Sizes get five
    // decimals and the anchor three, and the image text is inserted as it is.
    EXPECT_EQ(cursorImageText(32.0 / 1440, 32.0 / 900, 0.125, 0.125, "QUJD"),
              R"({"type":"cursorImg","nw":0.02222,"nh":0.03556,"ax":0.125,"ay":0.125,"png":"QUJD"})");
}

TEST(EscapeForLog, ControlCharactersCannotStartANewLine) {
    // Printable text outside ASCII passes through, so escaping must work on whole characters and
    // not on every byte above 0x7F.
    EXPECT_EQ(escapeForLog("plain text é ✓"), "plain text é ✓");
    EXPECT_EQ(escapeForLog("a\nb\rc\td"), "a\\nb\\rc\\td");
    // The length is given because the string contains a zero byte, at which the constructor for C
    // strings would stop.
    EXPECT_EQ(escapeForLog(std::string("x\0y\x1b[31m\x7f", 9)), "x\\x00y\\x1B[31m\\x7F");
    // U+0085 and, in the next check, U+2028 also count as line breaks in some viewers. Each of
    // their UTF-8 bytes is escaped.
    EXPECT_EQ(escapeForLog("next\xC2\x85line"), "next\\xC2\\x85line");
    EXPECT_EQ(escapeForLog("sep\xE2\x80\xA8"), "sep\\xE2\\x80\\xA8");
}

TEST(PhoneInfo, DecodesTheFiveKeysStrictly) {
    auto decode = [](const char* s) { return PhoneInfo::decode(nlohmann::json::parse(s)); };
    // The unknown members "type" and "extra" are ignored; strictness applies only to the keys that
    // are read.
    auto full = decode(R"({"type":"hello","pixelsWide":1170,"pixelsHigh":2532,"scale":3,"device":"iPhone",
                           "allowsDesktopResize":false,"extra":1})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->pixelsWide, 1170);
    EXPECT_EQ(full->device, "iPhone");
    EXPECT_EQ(full->allowsDesktopResize, false);
    // For the two optional members null means the same as absent.
    auto nulls = decode(R"({"pixelsWide":4,"pixelsHigh":4,"scale":8,"device":null,"allowsDesktopResize":null})");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(nulls->device, std::nullopt);
    EXPECT_EQ(nulls->allowsDesktopResize, std::nullopt);
    // Each text has one defect: a string for a number, a missing scale, a fractional width, or an
    // optional member of the wrong type. Even the optional ones reject the whole description.
    for (auto bad : {R"({"pixelsWide":"1170","pixelsHigh":2532,"scale":3})", R"({"pixelsWide":1170,"pixelsHigh":2532})",
                     R"({"pixelsWide":1170.5,"pixelsHigh":2532,"scale":3})",
                     R"({"pixelsWide":1170,"pixelsHigh":2532,"scale":3,"device":5})",
                     R"({"pixelsWide":1170,"pixelsHigh":2532,"scale":3,"allowsDesktopResize":"no"})"})
        EXPECT_FALSE(decode(bad)) << bad;
}

PhoneInfo phone(std::int64_t w, std::int64_t h, double scale = 3, std::optional<bool> resize = std::nullopt,
                std::optional<std::string> device = std::nullopt) {
    // The struct has the device before the resize flag, the reverse of this helper's parameters.
    return PhoneInfo{w, h, scale, std::move(device), resize};
}

// 4 is the smallest side tried and 8 the largest scale, and both pass, while 3, 8193 and 8.5 fail.
// A refused description must leave both the counter and the latest description as they were.
TEST(RemoteDesktopSession, AcceptsOnlyValidDescriptionsAndCountsChanges) {
    RemoteDesktopSession s;
    EXPECT_TRUE(s.accept(phone(4, 4, 8)));
    EXPECT_EQ(s.generation, 1u);
    for (auto bad : {phone(3, 100), phone(8193, 100), phone(100, 100, 0), phone(100, 100, 8.5),
                     phone(100, 100, std::numeric_limits<double>::infinity()), phone(100, 100, std::nan(""))}) {
        EXPECT_FALSE(s.accept(bad));
        EXPECT_EQ(s.generation, 1u);
        EXPECT_EQ(s.latest, phone(4, 4, 8));
    }
    // Repeating the same description is accepted but not counted, so the counter moves only when
    // something differs. A new device name or resize flag is enough for that.
    EXPECT_TRUE(s.accept(phone(4, 4, 8)));
    EXPECT_EQ(s.generation, 1u);
    EXPECT_TRUE(s.accept(phone(4, 4, 8, std::nullopt, "iPad")));
    EXPECT_EQ(s.generation, 2u);
    EXPECT_TRUE(s.accept(phone(4, 4, 8, true, "iPad")));
    EXPECT_EQ(s.generation, 3u);
}

TEST(RemoteDesktopSession, ChoosesTheDesktopSize) {
    RemoteDesktopSession s;
    EXPECT_FALSE(s.currentConfiguration());
    EXPECT_FALSE(s.configuredSize);

    s.accept(phone(1170, 2532));
    // Sides are cut down to a multiple of four: 1170 becomes 1168, and 2532 = 4 * 633 stays. With
    // resizing allowed, the size follows the phone when it turns.
    EXPECT_EQ(s.currentConfiguration()->pixelsWide, 1168);
    EXPECT_EQ(s.configuredSize, (RemoteDesktopSize{1168, 2532, 3}));
    s.accept(phone(2532, 1170));
    EXPECT_EQ(s.currentConfiguration()->pixelsHigh, 1168);
    EXPECT_EQ(s.configuredSize, (RemoteDesktopSize{2532, 1168, 3}));

    // Without resizing, a portrait phone gets a landscape desktop, the longer side becoming the
    // width. That first size then stays, even when a phone of 1000 by 500 is described later.
    RemoteDesktopSession fixed;
    fixed.accept(phone(1170, 2532, 3, false));
    auto first = fixed.currentConfiguration();
    EXPECT_EQ(fixed.configuredSize, (RemoteDesktopSize{2532, 1168, 3}));
    EXPECT_EQ(first->allowsDesktopResize, false);
    fixed.accept(phone(1000, 500, 2, false));
    // The result is not needed; the call gives the session the chance to pick a new size, which it
    // must not take.
    fixed.currentConfiguration();
    EXPECT_EQ(fixed.configuredSize, (RemoteDesktopSize{2532, 1168, 3}));

    // The portrait size was chosen while resizing was still allowed. Forbidding it later freezes
    // that size and does not turn it to landscape.
    RemoteDesktopSession turned;
    turned.accept(phone(1168, 2532));
    turned.currentConfiguration();
    turned.accept(phone(1168, 2532, 3, false));
    turned.currentConfiguration();
    EXPECT_EQ(turned.configuredSize, (RemoteDesktopSize{1168, 2532, 3}));
}

}  // namespace
}  // namespace sv::sender
