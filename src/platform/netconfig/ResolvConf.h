#pragma once
// The name servers listed in a resolver configuration file (resolv.conf
// syntax). Lines that are not a "nameserver" line with a valid address are
// skipped, as the C library's resolver skips them.

#include <string>
#include <string_view>
#include <vector>

namespace sv::netconfig {

std::vector<std::string> parseNameservers(std::string_view resolvConf);

// 127.0.0.0/8 or ::1: a resolver on this machine (a caching stub).
bool isLoopbackAddress(std::string_view address);

}  // namespace sv::netconfig
