// The EDID bytes of an output as the X server reports them: an identity comes
// only from a whole base block with the fixed header, its codes are 16-bit,
// and so no EDID makes a display the placeholder ('unkn'/'virt') that is
// never mirrored: a physical display with any EDID stays a mirror target.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/display/Edid.h"
#include "sender/flows/CaptureLogic.h"

using namespace sv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    auto id = display::parseEdidIdentity({data, size});
    bool whole = size >= 128 && std::equal(std::begin(header), std::end(header), data);
    if (id.has_value() != whole) std::abort();
    if (!id) return 0;
    if (id->vendor > 0xFFFF || id->product > 0xFFFF) std::abort();
    sender::flows::MirrorCandidate physical{7, true, id->vendor, id->product, false};
    if (sender::flows::chooseMirrorTarget({physical}, {}, std::nullopt, 0, 0) != 7u) std::abort();
    return 0;
}
