#pragma once
// Which RandR output may show a virtual display. The rule is kept apart from
// the X requests that describe the outputs, so that it can be checked against
// outputs no test server has, such as a connector with a real monitor on it.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace sv::display {

enum class OutputConnection { connected, disconnected, unknown };

// What the server says about one output.
struct OutputDescription {
    std::string name;
    OutputConnection connection = OutputConnection::disconnected;
    bool lit = false;       // a CRTC drives it
    bool freeCrtc = false;  // one of the CRTCs it can use drives nothing
    bool hasEdid = false;
    int preferredModes = 0;
    bool reportsSize = false;  // a physical size in millimetres
    bool usedByUs = false;     // carries the mark this backend leaves on outputs it showed a display on
};

// The output property that marks an output as one a virtual display of ours
// was shown on. It outlives the display and the process, for as long as the
// server runs, because some drivers report such an output as connected once
// it is released (Xorg's dummy driver does after any client probes the outputs).
inline constexpr const char* spareOutputMark = "_SUNDERVALE_SPARE_OUTPUT";

// Whether a virtual display may take the output, and how gladly: lower comes
// first; none means never.
std::optional<int> spareOutputPreference(const OutputDescription& output);

// The output to take among `outputs` (in the server's order), or none.
std::optional<std::size_t> chooseSpareOutput(std::span<const OutputDescription> outputs);

}  // namespace sv::display
