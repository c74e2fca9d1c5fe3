// What the virtual display layer reads back from outside the process: the
// virtual-monitor record on the X root window, where any X client can write
// it, and the stat text of the process a record names as its owner, whose
// command name that process chose. Any bytes decode to a record or to
// nothing, and a record decoded writes back exactly the words it came from;
// a start time read from a stat text is one of its fields, and whatever a
// process calls itself, its start time reads right.

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display/ProcessOwner.h"
#include "platform/display/VirtualMonitorRecord.h"

using namespace sv::display;

namespace {

void checkRecord(const std::uint8_t* data, std::size_t size) {
    auto record = VirtualMonitorRecord::decodeBytes({data, size});
    if (!record) return;
    auto words = record->encode();
    if (words.size() * 4 != size || std::memcmp(words.data(), data, size) != 0) std::abort();
    if (VirtualMonitorRecord::decode(words) != record) std::abort();
}

void checkStat(std::string_view text) {
    if (auto ticks = statStartTicks(text)) {
        auto close = text.rfind(')');
        if (close == std::string_view::npos ||
            text.find(std::to_string(*ticks), close) == std::string_view::npos)
            std::abort();
    }
    // The text as the command name of a process that started at tick 4711.
    std::string stat = "4242 (" + std::string(text) + ") S";
    for (int field = 4; field <= 21; ++field) stat += " " + std::to_string(field);
    stat += " 4711 1 2 3\n";
    if (statStartTicks(stat) != 4711u) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkRecord(data, size);
    checkStat({reinterpret_cast<const char*>(data), size});
    return 0;
}
