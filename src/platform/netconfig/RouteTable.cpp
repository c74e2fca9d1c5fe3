/*
 * Finds default routes in the text of the kernel's route tables and picks the interface to prefer.
 * Each parser goes line by line, splits the fields, and keeps a route only if its numbers parse,
 * its destination and prefix are zero and usable() accepts its flags and interface. Fields are
 * views into the caller's text; interface names are copied into the result, which may therefore
 * outlive it.
 */
#include "platform/netconfig/RouteTable.h"

#include <charconv>
#include <optional>

namespace sv::netconfig {

namespace {

// Route flags as the kernel prints them.
constexpr std::uint32_t routeUp = 0x0001;
constexpr std::uint32_t routeReject = 0x0200;

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// A final newline gives no extra line, but empty lines in between do reach fn; the parsers drop
// them for having too few fields.
template <class F>
void forEachLine(std::string_view text, F fn) {
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

std::optional<std::uint32_t> parseHex(std::string_view s) {
    if (s.empty() || s.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    // from_chars stops at the first character that is no digit, so the end is checked too: "12x"
    // is refused, not read as 0x12.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::uint32_t> parseDecimal(std::string_view s) {
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// An IPv6 address has 32 digits, too many for parseHex(), so zero is tested on the text.
bool allZeroHex(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c != '0') return false;
    return true;
}

// Flags 0003 pass; 0002 (not up) and 0201 (up, but reject) do not.
bool usable(std::uint32_t flags, std::string_view iface) {
    return (flags & routeUp) && !(flags & routeReject) && iface != "lo" && isValidInterfaceName(iface);
}

}  // namespace

bool isValidInterfaceName(std::string_view name) {
    if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
    // Unsigned, so that bytes from 0x80 up do not turn negative and fail the test against the
    // space.
    for (unsigned char c : name)
        if (c == '/' || c <= ' ' || c == 0x7f) return false;
    return true;
}

std::vector<DefaultRoute> parseIpv4DefaultRoutes(std::string_view text) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
    std::vector<DefaultRoute> routes;
    bool header = true;
    forEachLine(text, [&](std::string_view line) {
        // The first line holds the column titles. The IPv6 table has none, so its parser reads
        // from the first line.
        if (header) {
            header = false;
            return;
        }
        auto f = splitFields(line);
        if (f.size() < 8) return;
        auto destination = parseHex(f[1]);
        auto flags = parseHex(f[3]);
        auto metric = parseDecimal(f[6]);
        auto mask = parseHex(f[7]);
        if (!destination || !flags || !metric || !mask) return;
        if (*destination != 0 || *mask != 0 || !usable(*flags, f[0])) return;
        routes.push_back({std::string(f[0]), *metric});
    });
    return routes;
}

std::vector<DefaultRoute> parseIpv6DefaultRoutes(std::string_view text) {
    // destination prefixlen source prefixlen nexthop metric refcnt use flags device
    std::vector<DefaultRoute> routes;
    forEachLine(text, [&](std::string_view line) {
        auto f = splitFields(line);
        if (f.size() < 10) return;
        if (f[0].size() != 32 || !allZeroHex(f[0]) || f[1] != "00") return;
        // This table prints the metric in hex, the IPv4 one in decimal: "00000400" is 1024 here.
        auto metric = parseHex(f[5]);
        auto flags = parseHex(f[8]);
        if (!metric || !flags || !usable(*flags, f[9])) return;
        routes.push_back({std::string(f[9]), *metric});
    });
    return routes;
}

std::string lowestMetricInterface(const std::vector<DefaultRoute>& routes) {
    const DefaultRoute* best = nullptr;
    // The strict comparison keeps the first route on a tie: metrics 600, 100, 100 choose the
    // second.
    for (auto& r : routes)
        if (!best || r.metric < best->metric) best = &r;
    return best ? best->interfaceName : std::string();
}

}  // namespace sv::netconfig
