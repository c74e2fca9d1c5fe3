// The virtual display record read back from the root window, which any X
// client can write: only the exact layout with every value in range is read.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/display/VirtualMonitorRecord.h"

namespace sv::display {
namespace {

// A valid record whose numbers agree with one another: the screen grew from 1920 to 1920 + 2 *
// 1194 = 4308 wide and to 2 * 834 = 1668 high, room for the monitor at double density. The spoiled
// cases below start from it, so it has to decode.
VirtualMonitorRecord sample() {
    VirtualMonitorRecord r;
    r.pointsWide = 1194;
    r.pointsHigh = 834;
    r.vendor = 0x5356;
    r.product = 0x5355;
    r.serial = 1;
    r.refreshMilliHertz = 60000;
    // The third value needs more than 32 bits, so the round trip fails if its upper part is lost
    // in the words.
    r.owner = {1000, 4242, 0x1'2345'6789ULL, 0xABCDEF01u};
    r.grewFromWidth = 1920;
    r.grewFromHeight = 1080;
    r.grewToWidth = 4308;
    r.grewToHeight = 1668;
    return r;
}

TEST(VirtualMonitorRecord, RoundTripsEveryFieldThroughWordsAndBytes) {
    auto words = sample().encode();
    ASSERT_EQ(words.size(), VirtualMonitorRecord::wordCount);
    EXPECT_EQ(VirtualMonitorRecord::decode(words), sample());
    std::vector<std::uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    EXPECT_EQ(VirtualMonitorRecord::decodeBytes(bytes), sample());
    auto still = sample();
    // All four growth values at zero is the valid form for a screen that did not grow; a single
    // zero among them is refused below.
    still.grewFromWidth = still.grewFromHeight = still.grewToWidth = still.grewToHeight = 0;
    EXPECT_EQ(VirtualMonitorRecord::decode(still.encode()), still);
    EXPECT_EQ(VirtualMonitorRecord::propertyName("Sundervale-7-1"), "_SUNDERVALE_VIRTUAL_Sundervale-7-1");
}

TEST(VirtualMonitorRecord, RefusesAnythingButOneWellFormedRecord) {
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint32_t>&)> spoil;
    };
    // Each entry damages an otherwise valid record. A width of 16384 fails because doubled it is
    // 32768, one past the largest signed 16-bit X coordinate, and a grown width of 1000 is less
    // than the 1920 it grew from.
    const Case cases[] = {
        {"empty", [](auto& w) { w.clear(); }},
        {"one word short", [](auto& w) { w.pop_back(); }},
        {"one word more", [](auto& w) { w.push_back(0); }},
        {"the old six-word layout", [](auto& w) { w.resize(6); }},
        {"another magic", [](auto& w) { w[0] = 0x53564432; }},
        {"no width", [](auto& w) { w[1] = 0; }},
        {"no height", [](auto& w) { w[2] = 0; }},
        {"twice the width overflows X coordinates", [](auto& w) { w[1] = 16384; }},
        {"huge height", [](auto& w) { w[2] = 0xFFFFFFFFu; }},
        {"refresh above 1000 Hz", [](auto& w) { w[6] = 1'000'001; }},
        {"process id 0", [](auto& w) { w[8] = 0; }},
        {"negative process id", [](auto& w) { w[8] = 0x80000000u; }},
        {"growth with a side missing", [](auto& w) { w[13] = 0; }},
        {"growth past X's limits", [](auto& w) { w[14] = 40000; }},
        {"growth that shrinks", [](auto& w) { w[14] = 1000; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Encoded anew for each case, so that the damage of one does not carry over into the next.
        auto words = sample().encode();
        c.spoil(words);
        EXPECT_FALSE(VirtualMonitorRecord::decode(words));
    }
    // One byte short of a record, hence not a whole number of 32-bit words.
    std::vector<std::uint8_t> ragged(VirtualMonitorRecord::wordCount * 4 - 1);
    EXPECT_FALSE(VirtualMonitorRecord::decodeBytes(ragged));
    EXPECT_FALSE(VirtualMonitorRecord::decodeBytes({}));
}

}  // namespace
}  // namespace sv::display
