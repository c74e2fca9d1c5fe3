// The Bonjour form of a TCP transport: resolved afresh at every dial.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SenderTestSupport.h"
#include "platform/net/FakeServiceBrowser.h"

namespace sv::sender {
namespace {

// A loopback listener; accepted() tells whether someone connected.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        // Non-blocking, so that accepted() returns at once when nobody has connected; a blocking
        // accept would stop the test thread that also pumps the main executor.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        // The port was left at zero, so the kernel picked a free one; it is read back here and
        // converted from network byte order.
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() {
        for (int c : clients) ::close(c);
        ::close(fd);
    }
    // Stays true after the first connection, because accepted sockets are kept open until the
    // destructor. Closing them here would look to the session like a loss of its own.
    bool accepted() {
        int c = ::accept(fd, nullptr, nullptr);
        if (c >= 0) clients.push_back(c);
        return !clients.empty();
    }
    std::vector<int> clients;
};

TEST(ServiceDial, EveryDialResolvesTheServiceAgain) {
    TestEnvironment env;
    auto resolver = std::make_shared<net::FakeServiceResolver>();
    Listener first, second;
    // The key must equal the name in the ServiceEndpoint below, as the session knows the service
    // only by that and not by port.
    resolver->endpoints["Pad"] = net::Endpoint{"127.0.0.1", first.port};
    auto environment = env.make();
    environment.resolver = resolver;
    TcpTransport transport;
    transport.service = net::ServiceEndpoint{"Pad", "_sundervale._tcp", "local"};
    auto s = MacSender::create(environment, transport, "Pad (Wi-Fi)", CaptureMode::mirror,
                               StreamQuality::best, "");
    Reports reports;
    reports.attach(*s);
    spawnFlow(env.main, s->start());
    ASSERT_TRUE(env.pumpUntil([&] { return first.accepted(); }));
    EXPECT_EQ(resolver->resolveCount, 1);

    // The device moved to another port: the redial after a loss follows it.
    resolver->endpoints["Pad"] = net::Endpoint{"127.0.0.1", second.port};
    MacSenderTestAccess::disconnect(*s);
    // Carries simulated time past the one-second redial delay; pumpUntil alone does not move the
    // clock.
    env.advance(seconds(1.1));
    ASSERT_TRUE(env.pumpUntil([&] { return second.accepted(); }));
    EXPECT_EQ(resolver->resolveCount, 2);

    // Not advertised now: the session waits and tries again every second.
    resolver->endpoints.clear();
    MacSenderTestAccess::disconnect(*s);
    env.advance(seconds(1.1));
    ASSERT_TRUE(
        env.pumpUntil([&] { return reports.countStatus("Waiting for receiver at Pad (Wi-Fi)…") >= 1; }));
    env.advance(seconds(1.1));
    // Two successful resolutions, the failed one and its retry a second later make 4.
    EXPECT_TRUE(env.pumpUntil([&] { return resolver->resolveCount >= 4; }));
    EXPECT_TRUE(env.log.contains("service resolution failed: not found"));
    env.release(s);
}

// env.make() sets no resolver, which must end in a log line and the waiting phase, as with any
// dial that can be tried again, and not in the end of the session.
TEST(ServiceDial, WithoutAResolverTheDialFailsAndRetries) {
    TestEnvironment env;
    TcpTransport transport;
    transport.service = net::ServiceEndpoint{"Pad", "_sundervale._tcp", "local"};
    auto s =
        MacSender::create(env.make(), transport, "Pad (Wi-Fi)", CaptureMode::mirror, StreamQuality::best, "");
    Reports reports;
    reports.attach(*s);
    spawnFlow(env.main, s->start());
    ASSERT_TRUE(env.pumpUntil([&] { return env.log.contains("service resolution failed: no resolver"); }));
    EXPECT_TRUE(env.pumpUntil([&] { return reports.countPhase(MacConnectionPhase::waiting) >= 1; }));
    env.release(s);
}

}  // namespace
}  // namespace sv::sender
