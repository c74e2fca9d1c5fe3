// The virtual-monitor record as read from the X root window, where any X
// client can write it: any bytes decode to a record or to nothing, and a
// record decoded writes back exactly the words it came from.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/display/VirtualMonitorRecord.h"

using sv::display::VirtualMonitorRecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto record = VirtualMonitorRecord::decodeBytes({data, size});
    if (!record) return 0;
    auto words = record->encode();
    if (words.size() * 4 != size || std::memcmp(words.data(), data, size) != 0) std::abort();
    if (VirtualMonitorRecord::decode(words) != record) std::abort();
    return 0;
}
