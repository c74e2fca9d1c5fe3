/*
 * Extracts name server addresses from resolver configuration text and tells which addresses are
 * loopback. Both jobs rest on parseAddress(), which cuts off a zone and lets inet_pton decide the
 * family. The server list keeps file order, duplicates and each zone as written.
 */
#include "platform/netconfig/ResolvConf.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace sv::netconfig {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

struct ParsedAddress {
    int family = 0;
    unsigned char bytes[16] = {};
};

bool parseAddress(std::string_view text, ParsedAddress& out) {
    // An IPv6 address may carry a zone ("fe80::1%eth0"); the zone is no part
    // of the address.
    std::string address(text.substr(0, text.find('%')));
    if (address.empty() || address.size() > INET6_ADDRSTRLEN) return false;
    if (inet_pton(AF_INET, address.c_str(), out.bytes) == 1) {
        out.family = AF_INET;
        return true;
    }
    if (inet_pton(AF_INET6, address.c_str(), out.bytes) == 1) {
        out.family = AF_INET6;
        return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> parseNameservers(std::string_view text) {
    std::vector<std::string> servers;
    constexpr std::string_view keyword = "nameserver";
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        // Moves past the line before judging it, so that a continue below cannot loop on it for
        // ever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.substr(0, keyword.size()) != keyword) continue;
        line.remove_prefix(keyword.size());
        if (line.empty() || !isBlank(line.front())) continue;
        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        std::size_t n = 0;
        while (n < line.size() && !isBlank(line[n]) && line[n] != '\r' && line[n] != '#' && line[n] != ';')
            ++n;
        auto address = line.substr(0, n);
        ParsedAddress parsed;
        if (parseAddress(address, parsed)) servers.emplace_back(address);
    }
    return servers;
}

bool isLoopbackAddress(std::string_view text) {
    ParsedAddress parsed;
    if (!parseAddress(text, parsed)) return false;
    if (parsed.family == AF_INET) return parsed.bytes[0] == 127;
    static const unsigned char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(parsed.bytes, loopback6, 16) == 0;
}

}  // namespace sv::netconfig
