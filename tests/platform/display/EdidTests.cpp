// The EDID an output reports, read back from the X server: only a whole base
// block with the fixed header gives a display its codes.

#include <gtest/gtest.h>

#include <vector>

#include "platform/display/Edid.h"
#include "platform/display/EdidSample.h"

namespace sv::display {
namespace {

using testing::edidBaseBlock;

TEST(Edid, GivesTheCodesOfAWholeBaseBlockWithTheHeader) {
    const EdidIdentity dell{0x10AC, 0xA0C4, 0x4C313233};
    auto withExtension = edidBaseBlock();
    withExtension.resize(256, 0xEE);
    auto badHeader = edidBaseBlock();
    badHeader[7] = 0xFF;
    auto cut = edidBaseBlock();
    cut.pop_back();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<EdidIdentity> identity;
    };
    const Case cases[] = {
        {"base block", edidBaseBlock(), dell}, {"with an extension block", withExtension, dell},
        {"one byte short", cut, std::nullopt}, {"header spoilt", badHeader, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseEdidIdentity(c.bytes), c.identity);
    }
}

}  // namespace
}  // namespace sv::display
