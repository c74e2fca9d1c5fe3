#include "platform/netconfig/LinuxNetworkConfig.h"

#include <algorithm>
#include <fstream>

#include "platform/netconfig/ResolvConf.h"
#include "platform/netconfig/RouteTable.h"
#include "platform/netconfig/SysfsTexts.h"

namespace sv::netconfig {

namespace fs = std::filesystem;

namespace {

// Kernel and resolver files are small; anything larger is not one of them.
constexpr std::size_t maxFileSize = 1 << 20;

std::optional<std::string> readSmallFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char chunk[4096];
    while (text.size() < maxFileSize) {
        in.read(chunk, sizeof chunk);
        text.append(chunk, std::size_t(in.gcount()));
        if (!in) break;
    }
    if (in.bad()) return std::nullopt;
    return text;
}

// The phone's USB networking driver in the Linux kernel.
constexpr std::string_view phoneDriver = "ipheth";

// Where a local stub resolver publishes the servers it forwards to.
constexpr std::string_view stubUpstreamFiles[] = {
    "/run/systemd/resolve/resolv.conf",
    "/run/NetworkManager/no-stub-resolv.conf",
};

// How far above the network interface's device the USB device may sit
// (interface → device, with room for a function layer in between).
constexpr int maxUsbParentLevels = 4;

bool isWithin(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

LinuxNetworkConfig::LinuxNetworkConfig(fs::path root, std::shared_ptr<const RouteLookup> routes)
    : root_(std::move(root)), routes_(std::move(routes)) {}

fs::path LinuxNetworkConfig::under(std::string_view absolute) const {
    return root_ / fs::path(absolute).relative_path();
}

fs::path LinuxNetworkConfig::interfaceFolder(const std::string& name) const {
    return under("/sys/class/net") / name;
}

bool LinuxNetworkConfig::isInterfaceUp(const std::string& name) const {
    if (!isValidInterfaceName(name)) return false;
    auto folder = interfaceFolder(name);
    auto flagsText = readSmallFile(folder / "flags");
    auto flags = flagsText ? parseInterfaceFlags(*flagsText) : std::nullopt;
    constexpr unsigned long interfaceUp = 0x1;
    if (!flags || !(*flags & interfaceUp)) return false;
    // Only an explicit down state counts against an interface that is
    // switched on.
    auto oper = readSmallFile(folder / "operstate");
    return !oper || !operstateIsDown(*oper);
}

bool LinuxNetworkConfig::isTetheringInterface(const std::string& name) const {
    if (!isValidInterfaceName(name)) return false;
    auto device = interfaceFolder(name) / "device";
    std::error_code ec;
    if (!fs::exists(device, ec)) return false;  // virtual interfaces have no device

    if (auto uevent = readSmallFile(device / "uevent"); uevent && ueventNamesDriver(*uevent, phoneDriver))
        return true;
    auto driver = fs::read_symlink(device / "driver", ec);
    if (!ec && driver.filename() == phoneDriver) return true;

    // The USB device that carries the interface names the phone as its product.
    auto canonicalRoot = fs::canonical(root_, ec);
    if (ec) return false;
    auto folder = fs::canonical(device, ec);
    if (ec) return false;
    for (int level = 0; level <= maxUsbParentLevels && isWithin(folder, canonicalRoot); ++level) {
        if (fs::exists(folder / "idVendor", ec)) {
            auto product = readSmallFile(folder / "product");
            return product && productNamesPhone(*product);
        }
        if (!folder.has_parent_path() || folder.parent_path() == folder) break;
        folder = folder.parent_path();
    }
    return false;
}

std::set<std::string> LinuxNetworkConfig::tetheringInterfaceNames() const {
    std::set<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(under("/sys/class/net"), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (isTetheringInterface(name)) names.insert(name);
    }
    return names;
}

std::optional<std::string> LinuxNetworkConfig::primaryInterface() const {
    if (auto v4 = routes_->outsideInterface(AddressFamily::ipv4)) return v4;
    return routes_->outsideInterface(AddressFamily::ipv6);
}

std::vector<std::string> LinuxNetworkConfig::dnsServers() const {
    auto text = readSmallFile(under("/etc/resolv.conf"));
    if (!text) return {};
    auto servers = parseNameservers(*text);
    bool onlyStub = !servers.empty() && std::all_of(servers.begin(), servers.end(), [](const std::string& s) {
        return isLoopbackAddress(s);
    });
    if (!onlyStub) return servers;
    // The stub answers from the servers it forwards to; without any it cannot
    // resolve a name, so its upstream list is what counts.
    for (auto file : stubUpstreamFiles) {
        auto upstream = readSmallFile(under(file));
        if (!upstream) continue;
        auto list = parseNameservers(*upstream);
        std::erase_if(list, [](const std::string& s) { return isLoopbackAddress(s); });
        return list;
    }
    // A local resolver that publishes no upstream list may resolve on its own.
    return servers;
}

NetworkPath LinuxNetworkConfig::currentPath() const {
    NetworkPath path;
    auto v4 = routes_->outsideInterface(AddressFamily::ipv4);
    auto v6 = routes_->outsideInterface(AddressFamily::ipv6);
    path.satisfied = (v4 && isInterfaceUp(*v4)) || (v6 && isInterfaceUp(*v6));
    auto primary = v4 ? v4 : v6;
    path.expensive = path.satisfied && primary && isTetheringInterface(*primary);
    return path;
}

}  // namespace sv::netconfig
