/*
 * Checks both directions of H.264 unit framing: length-prefixed units rewritten behind start
 * codes, and a start-coded stream split back into units.
 */
#include "platform/video/AnnexB.h"

#include <gtest/gtest.h>

using namespace sv::video;
using Bytes = std::vector<std::uint8_t>;

TEST(AnnexB, LengthPrefixedUnitsBecomeStartCodedUnitsUntilALengthRunsPastTheEnd) {
    struct Case {
        const char* name;
        Bytes input;
        Bytes expected;
        std::size_t units;
    };
    // Each unit has a 4-byte big-endian length. Reading stops at the first length that does not
    // fit, keeping what came before: a 9 with one byte left ends the output after 0x41. A zero
    // length still counts as a unit and leaves a bare start code.
    const Case cases[] = {
        {"two units", {0, 0, 0, 2, 0x65, 0xAA, 0, 0, 0, 1, 0x41}, {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41}, 2},
        {"empty", {}, {}, 0},
        {"fewer than 4 bytes left", {0, 0, 0, 1, 0x41, 0, 0, 0}, {0, 0, 0, 1, 0x41}, 1},
        {"length past the end keeps the units before it", {0, 0, 0, 1, 0x41, 0, 0, 0, 9, 0x65}, {0, 0, 0, 1, 0x41}, 1},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, {}, 0},
        {"zero-length unit", {0, 0, 0, 0, 0, 0, 0, 1, 0x41}, {0, 0, 0, 1, 0, 0, 0, 1, 0x41}, 2},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(appendLengthPrefixedUnits(out, c.input), c.units) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(AnnexB, SplitFindsUnitsBehindThreeAndFourByteStartCodes) {
    // The type is the low five bits of a unit's first byte: 0x67 gives 7, 0x68 gives 8 and 0x65
    // gives 5. The extra zero of a 4-byte start code must not end up in the unit before it, so the
    // second is just 0x68, 3.
    Bytes stream{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5};
    auto units = splitAnnexB(stream);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(nalType(units[0]), NalType::Sps);
    EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{0x67, 1, 2}));
    EXPECT_EQ(nalType(units[1]), NalType::Pps);
    EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0x68, 3}));
    EXPECT_EQ(nalType(units[2]), NalType::IdrSlice);
    EXPECT_EQ(units[2].size(), 3u);
    EXPECT_TRUE(splitAnnexB(Bytes{1, 2, 3}).empty());
}
