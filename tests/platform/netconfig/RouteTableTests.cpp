/*
 * Feeds hand-written route tables, names, addresses and netlink datagrams to the parsers and
 * checks what they accept. Route lines become pairs of interface and metric in table order, from
 * which the lowest metric picks one interface. Malformed input is passed over without an error, so
 * a bad line does not cost the good ones around it.
 */
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <vector>

#include "platform/netconfig/ResolvConf.h"
#include "platform/netconfig/RouteTable.h"
#include "platform/netconfig/RtnetlinkMessages.h"

namespace sv::netconfig {
namespace {

TEST(RouteTable, Ipv4DefaultsSkipRejectDownLoopbackAndMalformedLines) {
    // Flags are hexadecimal: bit 0 is up and 0x200 is reject, so 0201 is refused although it is
    // up. A default route needs a zero destination and a zero mask; eth4 has only the first. Most
    // refused lines carry metric 5, so letting one through would also change the lowest-metric
    // result from eth0.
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
    EXPECT_EQ(routes, (std::vector<DefaultRoute>{{"eth0", 100}, {"wlan0", 600}}));
    EXPECT_EQ(lowestMetricInterface(routes), "eth0");
    EXPECT_TRUE(parseIpv4DefaultRoutes("").empty());
}

TEST(RouteTable, Ipv6DefaultsSkipTheLoopbackUnreachableRouteAndPrefixes) {
    const std::string zero(32, '0');
    // The columns are destination, prefix length, source, its prefix length, next hop, metric, two
    // counters, flags and name. Unlike in the IPv4 table the metric is hexadecimal: 00000400 is
    // 1024 and 00000064 is 100, so wlan0 wins. eth2 would win with metric 1, but its prefix length
    // is not zero.
    std::string table =
        zero + " 00 " + zero +
        " 00 fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth1\n" +
        "20010db8000000000000000000000000 20 " + zero +
        " 00 fe800000000000000000000000000001 00000001 00000001 00000000 00000003     eth2\n" + zero +
        " 00 " + zero + " 00 " + zero + " ffffffff 00000001 00000000 00200200       lo\n" + zero + " 00 " +
        zero + " 00 fe800000000000000000000000000001 00000064 00000001 00000000 00000003    wlan0\n";
    auto routes = parseIpv6DefaultRoutes(table);
    EXPECT_EQ(routes, (std::vector<DefaultRoute>{{"eth1", 0x400}, {"wlan0", 0x64}}));
    EXPECT_EQ(lowestMetricInterface(routes), "wlan0");
}

TEST(RouteTable, InterfaceNames) {
    // Fifteen characters is the longest name, as the kernel's 16-byte field includes the
    // terminating null.
    for (const char* good : {"eth0", "enp0s20f0u1", "wlan0", "123456789012345"})
        EXPECT_TRUE(isValidInterfaceName(good)) << good;
    for (const char* bad : {"", ".", "..", "a/b", "has space", "1234567890123456"})
        EXPECT_FALSE(isValidInterfaceName(bad)) << bad;
}

TEST(ResolvConf, LoopbackAddresses) {
    for (const char* local : {"127.0.0.53", "127.0.0.1", "127.255.0.9", "::1"})
        EXPECT_TRUE(isLoopbackAddress(local)) << local;
    // Only literal loopback addresses count: the IPv4-mapped form and the host name are both
    // answered with false.
    for (const char* remote : {"192.0.2.1", "::", "fe80::1%eth0", "::ffff:127.0.0.1", "localhost"})
        EXPECT_FALSE(isLoopbackAddress(remote)) << remote;
}

std::vector<std::uint8_t> message(std::uint16_t type, std::uint32_t length) {
    // The buffer holds at least a whole header, so the copy below fits even for a claimed length
    // of 4. The header keeps the claimed length as given, which lets tests build messages that lie
    // about it. Alignment lets another message be appended directly behind.
    std::vector<std::uint8_t> bytes(NLMSG_ALIGN(std::max<std::uint32_t>(length, sizeof(nlmsghdr))));
    nlmsghdr header{};
    header.nlmsg_len = length;
    header.nlmsg_type = type;
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

TEST(RtnetlinkMessages, LinkAddressAndRouteMessagesSignalAChange) {
    auto body = std::uint32_t(NLMSG_LENGTH(sizeof(rtmsg)));
    for (auto type : {RTM_NEWLINK, RTM_DELLINK, RTM_NEWADDR, RTM_DELADDR, RTM_NEWROUTE, RTM_DELROUTE})
        EXPECT_TRUE(rtnetlinkSignalsChange(message(type, body))) << type;
    EXPECT_FALSE(rtnetlinkSignalsChange(message(RTM_NEWNEIGH, body)));
    EXPECT_FALSE(rtnetlinkSignalsChange(message(NLMSG_DONE, NLMSG_LENGTH(4))));

    // The neighbour message comes first, so the parser must step over it by its aligned length to
    // find the route message.
    auto batch = message(RTM_NEWNEIGH, body);
    auto route = message(RTM_NEWROUTE, body);
    batch.insert(batch.end(), route.begin(), route.end());
    EXPECT_TRUE(rtnetlinkSignalsChange(batch)) << "the second message of a datagram counts";

    EXPECT_FALSE(rtnetlinkSignalsChange(message(RTM_NEWROUTE, 4))) << "length below the header";
    auto longer = message(RTM_NEWROUTE, body);
    // The header still claims 28 bytes while only its own 16 are left.
    longer.resize(sizeof(nlmsghdr));
    EXPECT_FALSE(rtnetlinkSignalsChange(longer)) << "length beyond the datagram";
    EXPECT_FALSE(rtnetlinkSignalsChange({}));
}

}  // namespace
}  // namespace sv::netconfig
