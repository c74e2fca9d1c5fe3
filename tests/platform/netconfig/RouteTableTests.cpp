/*
 * Feeds fixed input to the readers of routes, names, addresses and rtnetlink datagrams and
 * compares what they return, without opening a socket. The text cases are literal tables in the
 * kernel's column layout. The binary cases are built in byte vectors: helpers copy a header and a
 * body into place, and batches are made by appending one vector to another. Several messages state
 * a length that disagrees with the bytes present, so a reader must check both before it looks at a
 * body.
 */
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/netconfig/ResolvConf.h"
#include "platform/netconfig/RouteTable.h"
#include "platform/netconfig/RtnetlinkMessages.h"

namespace sv::netconfig {
namespace {

TEST(RouteTable, Ipv4DefaultsSkipRejectDownLoopbackAndMalformedLines) {
    // Flags are hexadecimal bits: 0001 is up, 0002 gateway, 0200 reject, so 0201 is up but
    // rejecting. Nearly all the rows to be skipped carry metric 5, below the 100 and 600 of the
    // good ones, so one let through by mistake would also win the lowest metric check.
    const char* table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0102000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth1\t00000000\t00000000\t0201\t0\t0\t5\t00000000\t0\t0\t0\n"    // reject
        "eth2\t00000000\t0102000A\t0002\t0\t0\t5\t00000000\t0\t0\t0\n"    // not up
        "lo\t00000000\t00000000\t0001\t0\t0\t5\t00000000\t0\t0\t0\n"      // loopback
        "eth3\t0000000A\t00000000\t0001\t0\t0\t5\t00FFFFFF\t0\t0\t0\n"    // not a default
        "eth4\t00000000\t0102000A\t0003\t0\t0\t5\t000000FF\t0\t0\t0\n"    // a /8, not a default
        "eth5\t00000000\t0102000A\tzz\t0\t0\t5\t00000000\t0\t0\t0\n"      // bad flags
        "eth6\t00000000\t0102000A\t0003\t0\t0\n"                          // short
        "../x\t00000000\t0102000A\t0003\t0\t0\t5\t00000000\t0\t0\t0\n"    // no interface name
        "wlan0\t00000000\t0102000A\t0003\t0\t0\t600\t00000000\t0\t0\t0";  // no final line break
    auto routes = parseIpv4DefaultRoutes(table);
    // Routes keep the order of the table, and the metric column is read as decimal here, unlike
    // the IPv6 table.
    EXPECT_EQ(routes, (std::vector<DefaultRoute>{{"eth0", 100}, {"wlan0", 600}}));
    EXPECT_EQ(lowestMetricInterface(routes), "eth0");
    EXPECT_TRUE(parseIpv4DefaultRoutes("").empty());
}

TEST(RouteTable, Ipv6DefaultsSkipTheLoopbackUnreachableRouteAndPrefixes) {
    // An IPv6 address in this table is 32 hexadecimal digits without colons; all zeros with prefix
    // length 00 is the default destination.
    const std::string zero(32, '0');
    // The metric is the sixth column, after the next hop. The eth2 row has prefix length 20, which
    // is hexadecimal for 32, and metric 1, so it would come out lowest if prefixes were not
    // skipped.
    std::string table =
        zero + " 00 " + zero +
        " 00 fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth1\n" +
        "20010db8000000000000000000000000 20 " + zero +
        " 00 fe800000000000000000000000000001 00000001 00000001 00000000 00000003     eth2\n" + zero +
        " 00 " + zero + " 00 " + zero + " ffffffff 00000001 00000000 00200200       lo\n" + zero + " 00 " +
        zero + " 00 fe800000000000000000000000000001 00000064 00000001 00000000 00000003    wlan0\n";
    auto routes = parseIpv6DefaultRoutes(table);
    // Metrics are hexadecimal: 00000400 is 1024 and 00000064 is 100, so wlan0 wins although it
    // comes later.
    EXPECT_EQ(routes, (std::vector<DefaultRoute>{{"eth1", 0x400}, {"wlan0", 0x64}}));
    EXPECT_EQ(lowestMetricInterface(routes), "wlan0");
}

TEST(RouteTable, InterfaceNames) {
    // Linux limits a name to 16 bytes with its terminating null, so 15 characters is the longest
    // that passes.
    for (const char* good : {"eth0", "enp0s20f0u1", "wlan0", "123456789012345"})
        EXPECT_TRUE(isValidInterfaceName(good)) << good;
    for (const char* bad : {"", ".", "..", "a/b", "has space", "1234567890123456"})
        EXPECT_FALSE(isValidInterfaceName(bad)) << bad;
}

TEST(ResolvConf, LoopbackAddresses) {
    for (const char* local : {"127.0.0.53", "127.0.0.1", "127.255.0.9", "::1"})
        EXPECT_TRUE(isLoopbackAddress(local)) << local;
    // Only literal loopback addresses count: an IPv4-mapped one is not unwrapped, and a host name
    // is not resolved.
    for (const char* remote : {"192.0.2.1", "::", "fe80::1%eth0", "::ffff:127.0.0.1", "localhost"})
        EXPECT_FALSE(isLoopbackAddress(remote)) << remote;
}

// The stated length and the buffer can differ: the buffer holds at least a whole header, so a
// length of 4 still gives 16 bytes to copy the header into. Rounding up to the netlink alignment
// lets another message be appended directly behind.
std::vector<std::uint8_t> message(std::uint16_t type, std::uint32_t length) {
    std::vector<std::uint8_t> bytes(NLMSG_ALIGN(std::max<std::uint32_t>(length, sizeof(nlmsghdr))));
    nlmsghdr header{};
    header.nlmsg_len = length;
    header.nlmsg_type = type;
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

TEST(RtnetlinkMessages, LinkAddressAndRouteMessagesSignalAChange) {
    // 16 bytes of header and 12 of rtmsg make 28, already a multiple of 4.
    auto body = std::uint32_t(NLMSG_LENGTH(sizeof(rtmsg)));
    for (auto type : {RTM_NEWLINK, RTM_DELLINK, RTM_NEWADDR, RTM_DELADDR, RTM_NEWROUTE, RTM_DELROUTE,
                      RTM_NEWRULE, RTM_DELRULE})
        EXPECT_TRUE(rtnetlinkSignalsChange(message(type, body))) << type;
    EXPECT_FALSE(rtnetlinkSignalsChange(message(RTM_NEWNEIGH, body)));
    EXPECT_FALSE(rtnetlinkSignalsChange(message(NLMSG_DONE, NLMSG_LENGTH(4))));

    auto batch = message(RTM_NEWNEIGH, body);
    auto route = message(RTM_NEWROUTE, body);
    // The second header starts at offset 28, so a reader that stops after the neighbour message
    // would miss the route.
    batch.insert(batch.end(), route.begin(), route.end());
    EXPECT_TRUE(rtnetlinkSignalsChange(batch)) << "the second message of a datagram counts";

    EXPECT_FALSE(rtnetlinkSignalsChange(message(RTM_NEWROUTE, 4))) << "length below the header";
    auto longer = message(RTM_NEWROUTE, body);
    // The header still states 28 bytes while only 16 are left.
    longer.resize(sizeof(nlmsghdr));
    EXPECT_FALSE(rtnetlinkSignalsChange(longer)) << "length beyond the datagram";
    EXPECT_FALSE(rtnetlinkSignalsChange({}));
}

// A route message as the kernel answers a route request: the route's type and,
// when given, its output interface, then a gateway attribute.
std::vector<std::uint8_t> routeAnswer(std::uint32_t sequence, std::uint8_t type,
                                      std::optional<std::uint32_t> interfaceIndex) {
    // Starts with room for the header and rtmsg, which are filled in last because the total length
    // is known only once the attributes are appended.
    std::vector<std::uint8_t> bytes(NLMSG_LENGTH(sizeof(rtmsg)));
    // Each call adds 8 bytes, a 4-byte attribute header and a 4-byte value. The address is taken
    // from data() after the resize, since growing the vector may move its storage.
    auto attribute = [&](std::uint16_t kind, std::uint32_t value) {
        rtattr a{std::uint16_t(RTA_LENGTH(4)), kind};
        auto at = bytes.size();
        bytes.resize(at + RTA_SPACE(4));
        std::memcpy(bytes.data() + at, &a, sizeof a);
        std::memcpy(bytes.data() + at + RTA_LENGTH(0), &value, 4);
    };
    // Placed ahead of the interface, so a reader has to step over an attribute it did not ask for.
    attribute(RTA_TABLE, 51820);
    if (interfaceIndex) attribute(RTA_OIF, *interfaceIndex);
    attribute(RTA_GATEWAY, 0x0202000a);
    // The length comes to 52 bytes with an interface and 44 without one.
    nlmsghdr header{std::uint32_t(bytes.size()), RTM_NEWROUTE, 0, sequence, 0};
    rtmsg route{};
    route.rtm_family = AF_INET;
    route.rtm_type = type;
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &route, sizeof route);
    return bytes;
}

// The body is a negative errno followed by the header of the failed request, left zeroed here; the
// sequence in the outer header is what ties the error to its request.
std::vector<std::uint8_t> errorAnswer(std::uint32_t sequence) {
    std::vector<std::uint8_t> bytes(NLMSG_LENGTH(sizeof(nlmsgerr)));
    nlmsghdr header{std::uint32_t(bytes.size()), NLMSG_ERROR, 0, sequence, 0};
    nlmsgerr error{-ENETUNREACH, {}};
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &error, sizeof error);
    return bytes;
}

// No padding is inserted, so the first datagram's size must be a multiple of 4 for the second
// header to be found; the answers joined here are 36 or 52 bytes long.
std::vector<std::uint8_t> joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(RtnetlinkMessages, ARouteAnswerNamesAnInterfaceOnlyForAUnicastRoute) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> datagram;
        // True once a message with the asked sequence number was read, even if it names no usable
        // interface.
        bool answered;
        std::optional<std::uint32_t> interfaceIndex;
    };
    auto cutAttribute = routeAnswer(1, RTN_UNICAST, 7);
    // Keeps 28 bytes of header and rtmsg, the whole table attribute, then the interface
    // attribute's header and two of its four value bytes: 42 bytes.
    cutAttribute.resize(NLMSG_LENGTH(sizeof(rtmsg)) + RTA_SPACE(4) + 6);  // the interface's value cut off
    std::uint32_t cutLength = std::uint32_t(cutAttribute.size());
    // nlmsg_len is the header's first field. Setting it to 42 makes the message fit its datagram,
    // so only the attribute overruns; with the old 52 this would repeat the case of a length
    // beyond the datagram.
    std::memcpy(cutAttribute.data(), &cutLength, 4);
    auto noRouteBody = message(RTM_NEWROUTE, NLMSG_LENGTH(4));
    // The sequence must match, or the message would be passed over as another request's and its
    // short body never be tested.
    reinterpret_cast<nlmsghdr*>(noRouteBody.data())->nlmsg_seq = 1;
    auto cutHeader = routeAnswer(1, RTN_UNICAST, 7);
    // The length field is left at 52, so the message as a whole does not fit and counts as no
    // answer.
    cutHeader.resize(20);
    const Case cases[] = {
        {"unicast", routeAnswer(1, RTN_UNICAST, 7), true, 7},
        {"blackhole", routeAnswer(1, RTN_BLACKHOLE, 7), true, std::nullopt},
        {"unreachable", routeAnswer(1, RTN_UNREACHABLE, 1), true, std::nullopt},
        {"prohibit", routeAnswer(1, RTN_PROHIBIT, 1), true, std::nullopt},
        {"local", routeAnswer(1, RTN_LOCAL, 1), true, std::nullopt},
        {"unicast without an interface", routeAnswer(1, RTN_UNICAST, std::nullopt), true, std::nullopt},
        {"an error", errorAnswer(1), true, std::nullopt},
        {"another request's answer first",
         joined(routeAnswer(9, RTN_BLACKHOLE, 3), routeAnswer(1, RTN_UNICAST, 7)), true, 7},
        {"only another request's answer", joined(errorAnswer(2), routeAnswer(9, RTN_UNICAST, 7)), false,
         std::nullopt},
        {"attribute cut short", cutAttribute, true, std::nullopt},
        {"too short for a route", noRouteBody, true, std::nullopt},
        {"length beyond the datagram", cutHeader, false, std::nullopt},
        {"empty", {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Sequence 1 is the request being asked about; answers numbered 2 and 9 belong to others
        // and must be skipped, not end the search.
        auto reply = parseRouteReply(c.datagram, 1);
        EXPECT_EQ(reply.answered, c.answered) << c.name;
        EXPECT_EQ(reply.interfaceIndex, c.interfaceIndex) << c.name;
    }
}

}  // namespace
}  // namespace sv::netconfig
