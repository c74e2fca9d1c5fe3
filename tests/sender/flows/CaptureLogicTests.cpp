/*
 * Checks the stateless decisions and texts behind a capture: the size of the virtual display,
 * which display to mirror, when to rebuild or wait, how a video payload is laid out, and when
 * frames are dropped. Most tests walk a table and print the row's name or size on failure, so a
 * new case is one more row. The functions take what they need as arguments and keep nothing
 * between calls; the statistics window changes its byte count and start time through variables the
 * caller owns and passes in again.
 */
#include "sender/flows/CaptureLogic.h"

#include <gtest/gtest.h>

#include <string>

namespace sv::sender::flows {
namespace {

TEST(CaptureLogic, VirtualDisplayShapeIsHalfThePixelsWithOrientedPhysicalSize) {
    // The last two numbers are the physical size, which follows orientation and not resolution:
    // 4x4 gets the same 147 by 68 as 2388x1668, and a portrait size swaps the two.
    struct Case {
        std::int64_t w, h;
        VirtualDisplayShape expected;
    } cases[] = {
        {2388, 1668, {1194, 834, 147, 68}},
        {1176, 2556, {588, 1278, 68, 147}},
        {1000, 1000, {500, 500, 147, 68}},  // a square counts as landscape
        {4, 4, {2, 2, 147, 68}},
        {1164, 2532, {582, 1266, 68, 147}},
    };
    for (const auto& c : cases) EXPECT_EQ(virtualDisplayShape(c.w, c.h), c.expected) << c.w << "x" << c.h;
}

// Candidates that are offline, removed, virtual or placeholders drop out first; the preference
// order applies to what is left. With 9, 3 and 7 listed, 9 both main and removed, and no current
// capture, the answer is 3, the lowest id and not the first listed.
TEST(CaptureLogic, MirrorTargetPrefersCurrentThenMainThenLowest) {
    std::vector<MirrorCandidate> two{{1, true, 0, 0}, {5, true, 0, 0}};
    struct Case {
        const char* name;
        std::vector<MirrorCandidate> listed;
        std::set<std::uint32_t> removed;
        std::optional<std::uint32_t> own;
        // A current id of 0 stands for no capture yet.
        std::uint32_t current, main;
        // An empty result means no display qualifies; it is distinct from any id.
        std::optional<std::uint32_t> expected;
    } cases[] = {
        {"current stays chosen", two, {}, {}, 5, 1, 5},
        {"current removed -> main", two, {5}, {}, 5, 1, 1},
        {"current offline -> main", {{1, true, 0, 0}, {5, false, 0, 0}}, {}, {}, 5, 1, 1},
        {"no capture, main excluded -> lowest", {{9, true, 0, 0}, {3, true, 0, 0}, {7, true, 0, 0}}, {9}, {}, 0, 9, 3},
        {"offline never chosen", {{4, false, 0, 0}}, {}, {}, 0, 4, std::nullopt},
        {"own virtual display never chosen", {{2, true, 0, 0}}, {}, 2u, 0, 2, std::nullopt},
        // Left behind by a killed run, or another session's: never a mirror target.
        {"any virtual display of ours never chosen", {{2, true, 0, 0, true}, {6, true, 0, 0}}, {}, {}, 2, 2, 6},
        {"only virtual displays -> none", {{2, true, 0x5356, 0x5355, true}}, {}, {}, 0, 2, std::nullopt},
        {"placeholder never chosen", {{2, true, placeholderVendor, placeholderModel}}, {}, {}, 0, 2, std::nullopt},
        {"unkn vendor alone stays eligible", {{2, true, placeholderVendor, 7}}, {}, {}, 0, 2, 2},
        {"virt model alone stays eligible", {{2, true, 1, placeholderModel}}, {}, {}, 0, 0, 2},
        {"empty list", {}, {}, {}, 0, 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseMirrorTarget(c.listed, c.removed, c.own, c.current, c.main), c.expected) << c.name;
}

TEST(CaptureLogic, RebuildDecision) {
    // Describes an extended capture. Widths 1170 and 1171 both match a configured 1168 while 2532
    // matches itself, which fits rounding down to a multiple of 4. A hello that differs by less
    // than that must not restart the capture.
    auto extended = [](std::int64_t w, std::int64_t h, std::optional<std::int64_t> cw, std::optional<std::int64_t> ch,
                       bool permitted = true) {
        RebuildInputs in;
        in.captureIsExtended = true;
        in.haveHello = true;
        in.resizePermitted = permitted;
        in.helloPixelsWide = w;
        in.helloPixelsHigh = h;
        in.configuredWidth = cw;
        in.configuredHeight = ch;
        return in;
    };
    // Rows that spell out RebuildInputs are positional: the mirror-for-controls flag, extended,
    // hello known, resize permitted, then the sizes. Reordering those fields would silently change
    // what the rows test.
    struct Case {
        const char* name;
        RebuildInputs in;
        bool expected;
    } cases[] = {
        {"matching size", extended(1170, 2532, 1168, 2532), false},
        {"change below the rounding", extended(1171, 2532, 1168, 2532), false},
        {"rotated", extended(2532, 1170, 1168, 2532), true},
        {"no configured size yet", extended(1170, 2532, std::nullopt, std::nullopt), true},
        {"resize forbidden never rebuilds extended", extended(2532, 1170, 1168, 2532, false), false},
        {"no hello", RebuildInputs{false, true, false, true, 0, 0, {}, {}}, false},
        {"mirror for controls, resize now permitted", RebuildInputs{true, false, true, true, 100, 100, {}, {}}, true},
        {"mirror for controls, still forbidden", RebuildInputs{true, false, true, false, 100, 100, {}, {}}, false},
        {"plain mirror", RebuildInputs{false, false, true, true, 100, 100, {}, {}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(captureNeedsRebuild(c.in), c.expected) << c.name;
}

TEST(CaptureLogic, CaptureCheckWaitsOnlyForASleepingMirroredDisplay) {
    // Each row after the first changes one field of the waiting row, so every condition is shown
    // to be necessary by itself: mirroring, a nonzero id, not removed, online and asleep.
    struct Case {
        const char* name;
        CaptureCheckInputs in;
        CaptureCheckAction expected;
    } cases[] = {
        {"asleep mirror waits", {false, 3, false, true, true}, CaptureCheckAction::waitWhileAsleep},
        {"awake mirror rebuilds", {false, 3, false, true, false}, CaptureCheckAction::rebuild},
        {"removed display rebuilds", {false, 3, true, true, true}, CaptureCheckAction::rebuild},
        {"offline display rebuilds", {false, 3, false, false, true}, CaptureCheckAction::rebuild},
        {"no display id rebuilds", {false, 0, false, true, true}, CaptureCheckAction::rebuild},
        {"extended never waits", {true, 3, false, true, true}, CaptureCheckAction::rebuild},
    };
    for (const auto& c : cases) EXPECT_EQ(captureCheckAction(c.in), c.expected) << c.name;
}

// No length or separator stands between the two parts, so the prefix's closing brace is what marks
// where the video bytes begin.
TEST(CaptureLogic, VideoPayloadIsTheTimingPrefixThenAnnexB) {
    std::vector<std::uint8_t> annexB{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65};
    auto payload = videoPayload(1717171717123, 1717171717130, annexB);
    std::string prefix = "{\"cap\":1717171717123,\"snd\":1717171717130}";
    // Has to stop the test on a mismatch, because the iterator arithmetic below would run past the
    // end of a shorter payload.
    ASSERT_EQ(payload.size(), prefix.size() + annexB.size());
    EXPECT_EQ(std::string(payload.begin(), payload.begin() + prefix.size()), prefix);
    EXPECT_TRUE(std::equal(annexB.begin(), annexB.end(), payload.begin() + prefix.size()));
    // exactly one closing brace, the prefix's last byte
    EXPECT_EQ(std::count(payload.begin(), payload.begin() + prefix.size(), '}'), 1);
    // Without video data the payload is the prefix alone, and zero times are still written out.
    auto zero = videoPayload(0, 0, {});
    EXPECT_EQ(std::string(zero.begin(), zero.end()), "{\"cap\":0,\"snd\":0}");
}

TEST(CaptureLogic, UnixMillisTruncates) {
    // This is 1500.999 ms, so rounding to nearest would give 1501.
    WallTime t{std::chrono::microseconds(1'500'999)};
    EXPECT_EQ(unixMillis(t), 1500);
}

// The second argument is the highest count still accepted: 3 outstanding against 3 passes, 4 is
// dropped.
TEST(CaptureLogic, BackPressureDropsAtFourOutstanding) {
    EXPECT_FALSE(dropUnderBackPressure(3, 3));
    EXPECT_TRUE(dropUnderBackPressure(4, 3));
    EXPECT_FALSE(dropUnderBackPressure(0, 3));
}

TEST(CaptureLogic, StatsWindowReportsOncePerSecondOrMore) {
    SteadyTime start{};
    SteadyTime windowStart = start;
    std::int64_t bytes = 0;
    // No rate comes back before a full second has passed, but the bytes are still added: 1,400,000
    // after the first two calls.
    EXPECT_FALSE(addToStatsWindow(bytes, windowStart, 1'000'000, start + milliseconds(500)));
    EXPECT_FALSE(addToStatsWindow(bytes, windowStart, 400'000, start + milliseconds(999)));
    auto mbps = addToStatsWindow(bytes, windowStart, 100'000, start + milliseconds(1250));
    // Guards the dereference below, as the result is empty while the window is open.
    ASSERT_TRUE(mbps);
    EXPECT_DOUBLE_EQ(*mbps, 9.6);  // 1,500,000 bytes over 1.25 s
    EXPECT_EQ(bytes, 0);
    // The new window starts at the reporting call, not at a whole second after the old start. The
    // call at 2000 ms is therefore 750 ms into it and reports nothing.
    EXPECT_EQ(windowStart, start + milliseconds(1250));
    EXPECT_FALSE(addToStatsWindow(bytes, windowStart, 10, start + milliseconds(2000)));
}

// Log lines write sizes with a plain x, while the status shown to the user has a multiplication
// sign. Bit rates are given in bits per second and printed in Mbps; the scale keeps one decimal
// even when whole.
TEST(CaptureLogic, Texts) {
    EXPECT_EQ(encoderReadyLine(1920, 1080, 18'000'000, "best", true),
              "encoder ready: 1920x1080 H.264 18Mbps quality=best lowLatencyRC=true");
    EXPECT_EQ(encoderReadyLine(960, 540, 6'000'000, "fast", false),
              "encoder ready: 960x540 H.264 6Mbps quality=fast lowLatencyRC=false");
    EXPECT_EQ(captureStartedLine(1790, 1250, 5, true, true),
              "capture started: 1790x1250 display 5 mode extend localCursor=true");
    EXPECT_EQ(captureStatus(true, "iPad", 2388, 1668), "Extending to iPad (2388×1668)");
    EXPECT_EQ(captureStatus(false, "device", 1512, 982), "Mirroring to device (1512×982)");
    EXPECT_EQ(phoneHelloLine(1176, 2556, 3.0), "phone hello: 1176x2556 @3.0x");
    EXPECT_EQ(phoneHelloLine(2388, 1668, 2.5), "phone hello: 2388x1668 @2.5x");
}

}  // namespace
}  // namespace sv::sender::flows
