/*
 * Checks what LinuxNetworkConfig reads from a made-up tree of sysfs, procfs and resolver files, so
 * the results do not depend on the machine's own network. Each test fills a NetFixtureTree, builds
 * a config on its root and routes, and compares the answers. Several tests change the tree after
 * the config is built, so answers must come from the files as they are at each call, not from
 * values kept since construction. Missing or unreadable input is expected to give an empty or
 * false answer, not an exception.
 */
#include <gtest/gtest.h>

#include "netconfig/NetFixtureTree.h"
#include "platform/netconfig/LinuxNetworkConfig.h"

namespace sv::netconfig {
namespace {

using testing::FixtureInterfaceKind;
using testing::NetFixtureTree;

TEST(LinuxNetworkConfig, FindsThePhonesInterfacesByDriverOrUsbProduct) {
    NetFixtureTree tree;
    tree.addInterface("eth0", FixtureInterfaceKind::pciEthernet);
    tree.addInterface("eth1", FixtureInterfaceKind::phoneDriver);
    tree.addInterface("enx1", FixtureInterfaceKind::iPhoneProduct);
    tree.addInterface("enx2", FixtureInterfaceKind::iPadProduct);
    tree.addInterface("enx3", FixtureInterfaceKind::otherUsbEthernet);
    tree.addInterface("br0", FixtureInterfaceKind::virtualLink);
    tree.addInterface("lo", FixtureInterfaceKind::virtualLink);
    LinuxNetworkConfig config(tree.root(), tree.routes());
    // Being a USB network adapter is not enough: enx3 is one and stays out, as do the PCI card and
    // the virtual links. eth1 gets in by its driver, enx1 and enx2 by their product.
    EXPECT_EQ(config.tetheringInterfaceNames(), (std::set<std::string>{"eth1", "enx1", "enx2"}));
}

TEST(LinuxNetworkConfig, ProductNameMatchesInAnyCaseAndAnInterfaceDownStillCounts) {
    NetFixtureTree tree;
    // This kind is not matched on its own, as the test above shows, so the product text written
    // next must be what makes it count.
    tree.addInterface("enx1", FixtureInterfaceKind::otherUsbEthernet, /*up=*/false);
    tree.writeFile("sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/product", "My IPHONE 15\n");
    LinuxNetworkConfig config(tree.root(), tree.routes());
    EXPECT_EQ(config.tetheringInterfaceNames(), (std::set<std::string>{"enx1"}));
    // Being the phone's interface and being up are separate answers: enx1 is listed although it is
    // down.
    EXPECT_FALSE(config.isInterfaceUp("enx1"));
}

TEST(LinuxNetworkConfig, NoNetworkFolderGivesNoInterfaces) {
    NetFixtureTree tree;
    tree.removeFile("sys/class/net");
    LinuxNetworkConfig config(tree.root(), tree.routes());
    EXPECT_TRUE(config.tetheringInterfaceNames().empty());
    // A name with path steps in it is answered with false, like any other name that is no
    // interface.
    EXPECT_FALSE(config.isTetheringInterface("../../etc"));
}

TEST(LinuxNetworkConfig, PrimaryInterfaceFromTheLowestMetricIpv4DefaultElseIpv6) {
    struct Case {
        const char* name;
        std::vector<testing::FixtureRoute> v4, v6;
        std::optional<std::string> primary;
    };
    // Metrics are compared only within a family: IPv4 at 600 still beats IPv6 at 1. On a tie the
    // earlier route stays, so a later one must be strictly lower to replace it.
    const Case cases[] = {
        {"no default route", {}, {}, std::nullopt},
        {"one IPv4 default", {{"eth0", 100}}, {}, "eth0"},
        {"lowest IPv4 metric wins", {{"wlan0", 600}, {"eth1", 100}}, {}, "eth1"},
        {"first listed on a tie", {{"wlan0", 100}, {"eth1", 100}}, {}, "wlan0"},
        {"IPv4 wins over a better IPv6", {{"eth0", 600}}, {{"eth1", 1}}, "eth0"},
        {"IPv6 only", {}, {{"wlan0", 600}, {"eth1", 1024}}, "wlan0"},
    };
    for (auto& c : cases) {
        // A new tree for each case, so no route is carried over from the case before.
        NetFixtureTree tree;
        tree.setIpv4DefaultRoutes(c.v4);
        tree.setIpv6DefaultRoutes(c.v6);
        LinuxNetworkConfig config(tree.root(), tree.routes());
        EXPECT_EQ(config.primaryInterface(), c.primary) << c.name;
    }
}

TEST(LinuxNetworkConfig, MissingRouteTablesGiveNoPrimaryAndNoPath) {
    NetFixtureTree tree;
    // Here the tables do not exist at all, unlike the empty ones in the cases above; both must
    // read as no route.
    tree.removeFile("proc/net/route");
    tree.removeFile("proc/net/ipv6_route");
    LinuxNetworkConfig config(tree.root(), tree.routes());
    EXPECT_EQ(config.primaryInterface(), std::nullopt);
    EXPECT_EQ(config.currentPath(), NetworkPath{});
}

TEST(LinuxNetworkConfig, DnsServersFromResolvConfOrTheStubsUpstreamList) {
    struct Case {
        const char* name;
        // nullopt leaves the file out of the tree, while an empty string creates it without
        // content. The cases below depend on the difference.
        std::optional<std::string> resolvConf, resolvedUpstream, networkManagerUpstream;
        std::vector<std::string> servers;
    };
    const std::string stub =
        "# managed by the stub\nnameserver 127.0.0.53\noptions edns0 trust-ad\nsearch .\n";
    // The upstream list is used only when the listed servers are all local ones; a real server
    // beside a local one keeps the list as it stands. An upstream file that exists but names no
    // server gives an empty result, whereas with no such file the local resolver itself is
    // returned. Keywords must match as whole words, and a trailing comment or carriage return is
    // not part of the address.
    const Case cases[] = {
        {"no resolv.conf", std::nullopt, std::nullopt, std::nullopt, {}},
        {"empty", "", std::nullopt, std::nullopt, {}},
        {"one", "nameserver 192.0.2.53\n", std::nullopt, std::nullopt, {"192.0.2.53"}},
        {"two, one of them IPv6 with a zone",
         "search example\nnameserver 192.0.2.53 # office\nnameserver\tfe80::1%eth0\n",
         std::nullopt,
         std::nullopt,
         {"192.0.2.53", "fe80::1%eth0"}},
        {"comments, other keywords and bad addresses skipped",
         "#nameserver 192.0.2.1\n; nameserver 192.0.2.2\nnameservers 192.0.2.3\nnameserver not-an-address\n"
         "nameserver 192.0.2.4\r\n",
         std::nullopt,
         std::nullopt,
         {"192.0.2.4"}},
        {"a real server beside a local one is kept as listed",
         "nameserver 127.0.0.1\nnameserver 192.0.2.53\n",
         "nameserver 198.51.100.1\n",
         std::nullopt,
         {"127.0.0.1", "192.0.2.53"}},
        {"stub with two upstream servers",
         stub,
         "nameserver 198.51.100.1\nnameserver 2001:db8::53\n",
         std::nullopt,
         {"198.51.100.1", "2001:db8::53"}},
        {"stub without upstream servers", stub, "# no servers yet\n", std::nullopt, {}},
        {"NetworkManager's local resolver",
         "nameserver 127.0.0.1\n",
         std::nullopt,
         "nameserver 203.0.113.9\n",
         {"203.0.113.9"}},
        {"a local resolver that publishes no upstream list",
         "nameserver ::1\n",
         std::nullopt,
         std::nullopt,
         {"::1"}},
    };
    for (auto& c : cases) {
        NetFixtureTree tree;
        if (c.resolvConf) tree.setResolvConf(*c.resolvConf);
        if (c.resolvedUpstream) tree.setSystemdResolvedUpstream(*c.resolvedUpstream);
        if (c.networkManagerUpstream) tree.setNetworkManagerUpstream(*c.networkManagerUpstream);
        LinuxNetworkConfig config(tree.root(), tree.routes());
        // Compares vectors, so the servers must also come in the order the file lists them.
        EXPECT_EQ(config.dnsServers(), c.servers) << c.name;
    }
}

TEST(LinuxNetworkConfig, PathIsSatisfiedByADefaultRouteOnAnInterfaceThatIsUp) {
    NetFixtureTree tree;
    tree.addInterface("eth0", FixtureInterfaceKind::pciEthernet);
    tree.addInterface("eth1", FixtureInterfaceKind::phoneDriver);
    // Built once, before any route exists, and used for every step below, so each call has to see
    // the latest state of the tree.
    LinuxNetworkConfig config(tree.root(), tree.routes());
    EXPECT_EQ(config.currentPath(), NetworkPath{}) << "no default route";

    tree.setIpv4DefaultRoutes({{"eth0", 100}});
    // The first flag says a default route exists on an interface that is up; the second, that the
    // primary route goes through the phone.
    EXPECT_EQ(config.currentPath(), (NetworkPath{true, false, false}));

    // The route stays in the table; only the interface goes down, and that alone ends the
    // satisfied state.
    tree.setUp("eth0", false);
    EXPECT_EQ(config.currentPath(), NetworkPath{}) << "the route's interface is down";

    // The kernel answers one route per address family.
    tree.setIpv6DefaultRoutes({{"eth1", 100}});
    // eth0 is still down but keeps its IPv4 route. The first flag is met by eth1's IPv6 route,
    // while the second follows the primary interface, which is chosen without asking whether it is
    // up.
    EXPECT_EQ(config.currentPath(), (NetworkPath{true, false, false}))
        << "satisfied through the phone (IPv6), but the primary route is Ethernet (IPv4)";

    tree.setIpv4DefaultRoutes({{"eth1", 100}});
    // Removes the IPv6 route as well, so the phone's IPv4 route is the only one that can satisfy
    // the path.
    tree.setIpv6DefaultRoutes({});
    EXPECT_EQ(config.currentPath(), (NetworkPath{true, true, false}))
        << "the default route goes through the phone";

    tree.setIpv4DefaultRoutes({});
    tree.setIpv6DefaultRoutes({{"eth1", 1024}});
    EXPECT_EQ(config.currentPath(), (NetworkPath{true, true, false})) << "IPv6 only, through the phone";
}

TEST(LinuxNetworkConfig, InterfaceStateFromFlagsAndLinkState) {
    NetFixtureTree tree;
    tree.addInterface("eth0", FixtureInterfaceKind::pciEthernet);
    LinuxNetworkConfig config(tree.root(), tree.routes());
    struct Case {
        const char* flags;
        const char* operstate;
        bool up;
    };
    // Both files have to agree. The lowest flag bit is the kernel's "up" bit: 0x1003 has it and
    // 0x1002 does not, so the latter is down even with an "up" link. A link state of "unknown"
    // counts as up, since some drivers never report one, and flags that are not a number count as
    // down.
    const Case cases[] = {
        {"0x1003\n", "up\n", true},       {"0x1003\n", "unknown\n", true},
        {"0x1003\n", "dormant\n", false}, {"0x1003\n", "lowerlayerdown\n", false},
        {"0x1002\n", "up\n", false},      {"garbage", "up\n", false},
    };
    for (auto& c : cases) {
        tree.writeFile("sys/class/net/eth0/flags", c.flags);
        tree.writeFile("sys/class/net/eth0/operstate", c.operstate);
        EXPECT_EQ(config.isInterfaceUp("eth0"), c.up) << c.flags << " " << c.operstate;
    }
    // An interface with no folder at all is simply down.
    EXPECT_FALSE(config.isInterfaceUp("missing0"));
}

}  // namespace
}  // namespace sv::netconfig
