/*
 * Builds a temporary folder that imitates the parts of /sys, /proc, /etc and /run describing
 * network interfaces, routes and DNS servers, so network code can be tested without touching the
 * machine's own settings. Setters write files in the kernel's formats below root_, and routes()
 * hands out a lookup that reads them back through the real route parsers. Interfaces must be added
 * before their state is set, since setUp() writes through the link that addInterface() creates.
 * The destructor deletes the whole tree.
 */
#include "netconfig/NetFixtureTree.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/netconfig/RouteTable.h"

namespace sv::testing {

namespace fs = std::filesystem;

NetFixtureTree::NetFixtureTree() {
    std::string pattern = (fs::temp_directory_path() / "sv-netfixture-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directories(root_ / "sys/class/net");
    fs::create_directories(root_ / "proc/net");
    fs::create_directories(root_ / "etc");
    // Empty lists still write both route files, so a lookup on a fresh tree finds a table without
    // a usable default and not a missing file.
    setIpv4DefaultRoutes({});
    setIpv6DefaultRoutes({});
}

namespace {

// Reads the file anew on each call, so route changes made after routes() show up in the next
// lookup. It holds only a copy of the path: once the tree is deleted, the file cannot be opened
// and the answer is nullopt.
class FixtureRouteLookup final : public netconfig::RouteLookup {
  public:
    explicit FixtureRouteLookup(fs::path root) : root_(std::move(root)) {}
    std::optional<std::string> outsideInterface(netconfig::AddressFamily family) const override {
        bool v4 = family == netconfig::AddressFamily::ipv4;
        std::ifstream in(root_ / (v4 ? "proc/net/route" : "proc/net/ipv6_route"));
        if (!in) return std::nullopt;
        std::stringstream text;
        text << in.rdbuf();
        auto name = netconfig::lowestMetricInterface(v4 ? netconfig::parseIpv4DefaultRoutes(text.str())
                                                        : netconfig::parseIpv6DefaultRoutes(text.str()));
        if (name.empty()) return std::nullopt;
        return name;
    }

  private:
    fs::path root_;
};

}  // namespace

std::shared_ptr<const netconfig::RouteLookup> NetFixtureTree::routes() const {
    return std::make_shared<FixtureRouteLookup>(root_);
}

// The error_code overload keeps a failed deletion from throwing out of the destructor.
NetFixtureTree::~NetFixtureTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

// `relative` must not start with a slash: joining an absolute path discards root_ and would write
// to the real file system. Missing parent folders are created, existing content is replaced.
void NetFixtureTree::writeFile(const fs::path& relative, const std::string& text) {
    auto path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void NetFixtureTree::removeFile(const fs::path& relative) {
    std::error_code ec;
    fs::remove(root_ / relative, ec);
}

void NetFixtureTree::addInterface(const std::string& name, FixtureInterfaceKind kind, bool up) {
    // Where the kernel would put the interface's folder, relative to /sys.
    fs::path deviceFolder;  // relative to sys/devices; empty for a virtual link
    std::string driver;
    std::string product;
    std::string vendor;
    // What gets filled in picks the layout below: a vendor means USB, a driver alone means PCI,
    // neither means a virtual link.
    switch (kind) {
        case FixtureInterfaceKind::phoneDriver:
            driver = "ipheth", product = "iPhone", vendor = "05ac";
            break;
        case FixtureInterfaceKind::iPhoneProduct:
            driver = "cdc_ncm", product = "iPhone", vendor = "05ac";
            break;
        case FixtureInterfaceKind::iPadProduct:
            driver = "cdc_ncm", product = "iPad", vendor = "05ac";
            break;
        case FixtureInterfaceKind::otherUsbEthernet:
            driver = "r8152", product = "USB 10/100/1000 LAN", vendor = "0bda";
            break;
        case FixtureInterfaceKind::pciEthernet:
            driver = "e1000e";
            break;
        case FixtureInterfaceKind::virtualLink:
            break;
    }
    fs::path interfaceFolder;
    if (!vendor.empty()) {
        // Each USB interface gets its own port. With port number 3 the device is "1-3", holding
        // idVendor and product, and its interface folder is "1-3/1-3:1.2", holding uevent and net.
        std::string port = "1-" + std::to_string(nextUsbPort_++);
        fs::path usbDevice = fs::path("sys/devices/pci0000:00/0000:00:14.0/usb1") / port;
        writeFile(usbDevice / "idVendor", vendor + "\n");
        writeFile(usbDevice / "product", product + "\n");
        deviceFolder = usbDevice / (port + ":1.2");
    } else if (!driver.empty()) {
        deviceFolder = "sys/devices/pci0000:00/0000:00:1f.6";
    }
    if (!deviceFolder.empty()) {
        writeFile(deviceFolder / "uevent", "DEVTYPE=usb_interface\nDRIVER=" + driver + "\n");
        fs::create_directories(root_ / deviceFolder / "net");
        interfaceFolder = deviceFolder / "net" / name;
        fs::create_directories(root_ / interfaceFolder);
        // Seen from <device>/net/<name>, three levels up is the parent of the device folder, so
        // adding the folder's own name leads back to it.
        fs::create_symlink("../../../" + deviceFolder.filename().string(),
                           root_ / interfaceFolder / "device");
    } else {
        interfaceFolder = fs::path("sys/devices/virtual/net") / name;
        fs::create_directories(root_ / interfaceFolder);
    }
    // From sys/class/net, "../.." is the fixture's sys, giving for example
    // "../../devices/virtual/net/tun0". Being relative, the link stays inside the tree. Adding a
    // name twice throws here, as the link already exists.
    fs::create_symlink(fs::path("../..") / interfaceFolder.lexically_relative("sys"),
                       root_ / "sys/class/net" / name);
    setUp(name, up);
}

// The target is resolved first, while the link still exists. For an unknown name canonical() fails
// and nothing is deleted.
void NetFixtureTree::removeInterface(const std::string& name) {
    std::error_code ec;
    auto link = root_ / "sys/class/net" / name;
    auto target = fs::canonical(link, ec);
    if (!ec) fs::remove_all(target, ec);
    fs::remove(link, ec);
}

void NetFixtureTree::setUp(const std::string& name, bool up) {
    auto folder = root_ / "sys/class/net" / name;
    // fs::relative() resolves the class link, so the path handed to writeFile() is the one under
    // sys/devices. The two flag values differ only in the lowest bit, IFF_UP.
    writeFile(fs::relative(folder / "flags", root_), up ? "0x1003\n" : "0x1002\n");
    writeFile(fs::relative(folder / "operstate", root_), up ? "up\n" : "down\n");
}

// Replaces the whole table. Each route yields two lines: the default (destination and mask zero)
// and a subnet route on the same interface, which a parser has to tell apart from the default.
void NetFixtureTree::setIpv4DefaultRoutes(const std::vector<FixtureRoute>& routes) {
    std::string text =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT                 "
        "   "
        "                                       \n";
    for (auto& r : routes) {
        char line[256];
        std::snprintf(line, sizeof line, "%s\t00000000\t0102000A\t0003\t0\t0\t%u\t00000000\t0\t0\t0\n",
                      r.interfaceName.c_str(), r.metric);
        text += line;
        std::snprintf(line, sizeof line, "%s\t0000000A\t00000000\t0001\t0\t0\t%u\t00FFFFFF\t0\t0\t0\n",
                      r.interfaceName.c_str(), r.metric);
        text += line;
    }
    writeFile("proc/net/route", text);
}

void NetFixtureTree::setIpv6DefaultRoutes(const std::vector<FixtureRoute>& routes) {
    std::string text;
    const std::string zero(32, '0');
    for (auto& r : routes) {
        char line[256];
        // The metric is hexadecimal here but decimal in the IPv4 table: 100 is written as
        // 00000064. The 32 zeros spell the address "::", and with prefix length 00 that makes a
        // default route.
        std::snprintf(line, sizeof line,
                      "%s 00 %s 00 fe800000000000000000000000000001 %08x 00000001 00000000 00000003 %8s\n",
                      zero.c_str(), zero.c_str(), r.metric, r.interfaceName.c_str());
        text += line;
    }
    // The kernel's unreachable default on loopback is always listed.
    text += zero + " 00 " + zero + " 00 " + zero + " ffffffff 00000001 00000000 00200200       lo\n";
    writeFile("proc/net/ipv6_route", text);
}

void NetFixtureTree::setResolvConf(const std::string& text) {
    writeFile("etc/resolv.conf", text);
}
// Not created by the constructor, so the file is absent until this is called. systemd-resolved
// lists the real upstream servers there, while etc/resolv.conf may name only its local stub.
void NetFixtureTree::setSystemdResolvedUpstream(const std::string& text) {
    writeFile("run/systemd/resolve/resolv.conf", text);
}
void NetFixtureTree::setNetworkManagerUpstream(const std::string& text) {
    writeFile("run/NetworkManager/no-stub-resolv.conf", text);
}

}  // namespace sv::testing
