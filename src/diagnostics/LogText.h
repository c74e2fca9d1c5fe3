#pragma once
// Text that came from outside (a device, the network) made safe to put in a
// log line.

#include <string>
#include <string_view>

namespace sv::diagnostics {

// Control characters escaped so a log line cannot be split or forged: \n, \r,
// \t and \xNN for the other C0, DEL and C1 codes and the Unicode line and
// paragraph separators.
std::string escapeForLog(std::string_view text);

}  // namespace sv::diagnostics
