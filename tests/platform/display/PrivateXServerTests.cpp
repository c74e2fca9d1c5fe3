// The private X server of the tests ends with the test binary that started it,
// also when the binary dies without running its destructors (a sanitizer's
// report ends it at once): a server left running keeps its clients, the tray
// host among them, and with them ctest waiting on their output.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "xvfb/XvfbServer.h"

namespace sv::testing {
namespace {

// Waits until `pid`, a process this one did not start, ends.
bool endsWithin(pid_t pid, int milliseconds) {
    int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd ended{fd, POLLIN, 0};
    int n;
    while ((n = ::poll(&ended, 1, milliseconds)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return n > 0;
}

TEST(PrivateXServer, EndsWithATestBinaryThatDiesWithoutCleaningUp) {
    SV_REQUIRE_X();
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t binary = ::fork();
    ASSERT_GE(binary, 0);
    if (binary == 0) {
        auto started =
            startServer("Xvfb", {"Xvfb", "-displayfd", "{displayfd}", "-nolisten", "tcp"}, "no Xvfb");
        auto n = ::write(report[1], &started.pid, sizeof started.pid);
        (void)n;
        ::_exit(0);  // no destructors, no stopServer
    }
    ::close(report[1]);
    int server = -1;
    auto n = ::read(report[0], &server, sizeof server);
    ::close(report[0]);
    ::waitpid(binary, nullptr, 0);
    ASSERT_EQ(n, ssize_t(sizeof server));
    ASSERT_GT(server, 0) << "Xvfb did not start";
    bool ended = endsWithin(server, 30000);
    if (!ended) ::kill(server, SIGKILL);
    EXPECT_TRUE(ended) << "the server outlived the binary that started it";
}

}  // namespace
}  // namespace sv::testing
