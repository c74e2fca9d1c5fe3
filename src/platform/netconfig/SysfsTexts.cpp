/*
 * Answers questions about short texts passed in by the caller, with no file access and no state
 * kept: values compared whole are trimmed first, since they may end in a newline, and text that
 * does not fit gives none or false.
 */
#include "platform/netconfig/SysfsTexts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>
#include <string>

namespace sv::netconfig {

namespace {

std::string trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

}  // namespace

std::optional<unsigned long> parseInterfaceFlags(std::string_view text) {
    // Kept in a named string because hex is a view into it.
    auto t = trimmed(text);
    std::string_view hex = t;
    if (hex.substr(0, 2) == "0x" || hex.substr(0, 2) == "0X") hex.remove_prefix(2);
    unsigned long flags = 0;
    auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), flags, 16);
    // from_chars stops at the first character that is not a hex digit, so p must reach the end:
    // "0x1003\n" gives 4099, while "0x10 3" and a bare "0x" give none.
    if (hex.empty() || ec != std::errc() || p != hex.data() + hex.size()) return std::nullopt;
    return flags;
}

bool operstateIsDown(std::string_view text) {
    auto state = trimmed(text);
    return state == "down" || state == "lowerlayerdown" || state == "notpresent" || state == "dormant";
}

bool ueventNamesDriver(std::string_view uevent, std::string_view driver) {
    std::istringstream lines{std::string(uevent)};
    // rfind with position 0 can match only at the start of the line.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("DRIVER=", 0) == 0 && trimmed(std::string_view(line).substr(7)) == driver) return true;
    return false;
}

bool productNamesPhone(std::string_view product) {
    auto l = lowered(product);
    return l.find("iphone") != std::string::npos || l.find("ipad") != std::string::npos;
}

}  // namespace sv::netconfig
