/*
 * Asks the kernel over a netlink route socket which interface traffic to a fixed Internet address
 * would leave by, one address family per call. The request is built in a stack struct and sent,
 * then messages are read until one answers it or a deadline passes, and the interface index in the
 * answer is turned into a name. Each call opens and closes its own socket, so calls share no
 * state. Failures and a missing route look the same to the caller: nullopt.
 */
#include "platform/netconfig/RouteLookup.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "platform/netconfig/RouteTable.h"
#include "platform/netconfig/RtnetlinkMessages.h"

namespace sv::netconfig {

namespace {

// Public anycast resolvers: addresses on the Internet that no local network
// uses, so the answer is the route that traffic to the outside takes.
constexpr const char* outsideIpv4 = "1.1.1.1";
constexpr const char* outsideIpv6 = "2606:4700:4700::1111";

// The kernel answers while the request is being sent; the wait only bounds a
// kernel that does not.
constexpr auto answerTimeout = std::chrono::seconds(1);

constexpr std::uint32_t requestSequence = 1;

// Owns the descriptor, so every early return in the lookup closes it; a copy would close the same
// descriptor twice.
class Socket {
  public:
    Socket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Sent byte for byte as the netlink message, so field order and padding matter. The address has
// room for IPv6; an IPv4 request sends only its first 4 bytes.
struct Request {
    nlmsghdr header;
    rtmsg route;
    rtattr destination;
    std::array<std::uint8_t, 16> address;
};

}  // namespace

std::optional<std::string> KernelRouteLookup::outsideInterface(AddressFamily family) const {
    const bool v4 = family == AddressFamily::ipv4;
    const std::size_t addressSize = v4 ? 4 : 16;
    Request request{};
    if (::inet_pton(v4 ? AF_INET : AF_INET6, v4 ? outsideIpv4 : outsideIpv6, request.address.data()) != 1)
        return std::nullopt;
    // With a 12-byte rtmsg this gives 16 + 12 + 8 = 36 bytes for IPv4 and 16 + 12 + 20 = 48 for
    // IPv6.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg) + RTA_LENGTH(addressSize));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = requestSequence;
    request.route.rtm_family = v4 ? AF_INET : AF_INET6;
    request.route.rtm_dst_len = std::uint8_t(addressSize * 8);
    request.destination.rta_type = RTA_DST;
    request.destination.rta_len = std::uint16_t(RTA_LENGTH(addressSize));
    static_assert(offsetof(Request, destination) == NLMSG_LENGTH(sizeof(rtmsg)));
    static_assert(offsetof(Request, address) == offsetof(Request, destination) + RTA_LENGTH(0));

    Socket socket;
    if (socket.get() < 0) return std::nullopt;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != ssize_t(request.header.nlmsg_len))
        return std::nullopt;

    // Fixed once, so that interrupted waits and skipped messages cannot extend the total wait.
    const auto deadline = std::chrono::steady_clock::now() + answerTimeout;
    std::array<std::uint8_t, 8192> buffer;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd p{socket.get(), POLLIN, 0};
        // Clamped because a negative timeout would make poll wait without limit.
        int ready = ::poll(&p, 1, int(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        // Non-blocking, so a wakeup with nothing to read returns to poll and its deadline.
        auto n = ::recvfrom(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                            reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        if (senderLength != sizeof sender || sender.nl_pid != 0) continue;  // only the kernel answers
        auto reply = parseRouteReply({buffer.data(), std::size_t(n)}, requestSequence);
        if (!reply.answered) continue;
        // An answer without an interface ends the lookup at once instead of waiting for the
        // timeout.
        if (!reply.interfaceIndex) return std::nullopt;
        char name[IF_NAMESIZE] = {};
        if (!::if_indextoname(*reply.interfaceIndex, name)) return std::nullopt;
        std::string interfaceName = name;
        // Loopback is never the way out.
        if (!isValidInterfaceName(interfaceName) || interfaceName == "lo") return std::nullopt;
        return interfaceName;
    }
}

}  // namespace sv::netconfig
