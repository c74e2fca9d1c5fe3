// Runs the client against Debian's usbmuxd, which starts without any device
// attached. It can only serve the fixed path /var/run/usbmuxd, so it is used
// when it already runs there, or started here when the test may create that
// path (as root); otherwise the test is skipped.

#include "UsbTestSupport.h"

#include "core/Executor.h"
#include "core/SerialQueue.h"
#include "usb/Usbmux.h"
#include "usb/UsbmuxDeviceWatcher.h"

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// posix_spawn takes the environment as an argument, and POSIX leaves it to the program to declare
// this variable. Passing it gives the daemon the same environment as the test.
extern char** environ;

using namespace sv;
using namespace sv::usb;
using namespace sv::usb::test;

namespace {

constexpr const char* daemonBinary = "/usr/sbin/usbmuxd";

// Makes a real connection, because a socket file can outlast the process that served it. The
// error_code overload turns a failed connect into false instead of an exception, and the probe's
// connection closes on return.
bool daemonAnswers() {
    asio::io_context io;
    asio::local::stream_protocol::socket s(io);
    std::error_code ec;
    s.connect(asio::local::stream_protocol::endpoint(Usbmux::defaultSocketPath), ec);
    return !ec;
}

// Only one test run at a time may own the system daemon.
class MachineLock {
public:
    MachineLock() : fd_(open("/tmp/sundervale-usbmuxd-test.lock", O_CREAT | O_RDWR, 0600)) {
        // Blocks until another run that holds the lock lets go of it. The lock belongs to the open
        // descriptor, so fd_ stays open for the object's whole life and closing it gives up the
        // lock.
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~MachineLock() {
        if (fd_ >= 0) close(fd_);
    }

private:
    int fd_;
};

// Uses a daemon that already answers, or starts one and owns it. pid_ is positive only for a child
// started here that has not been reaped, so the destructor leaves a daemon it did not start, and
// that daemon's socket, alone.
class RealDaemon {
public:
    // Empty when it cannot run here; `why` then says so.
    bool start(std::string& why) {
        if (daemonAnswers()) return true;  // one already runs
        if (access(daemonBinary, X_OK) != 0) {
            why = "usbmuxd is not installed";
            return false;
        }
        if (geteuid() != 0) {
            why = "usbmuxd serves only /var/run/usbmuxd, which needs root to create";
            return false;
        }
        // The process id keeps the logs of separate runs apart. Once this path is set the
        // destructor removes the file, also when the start fails later on.
        logPath_ = std::filesystem::temp_directory_path() / ("sv-usbmuxd-" + std::to_string(getpid()) + ".log");
        passwd* me = getpwuid(geteuid());
        std::string user = me ? me->pw_name : "root";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 must be opened on the log before it is duplicated to 2. In the other order
        // stderr would still go to the test's own output.
        posix_spawn_file_actions_addopen(&actions, 1, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // With -f the daemon stays in the foreground, so pid_ is the daemon itself and can be
        // signalled and waited for. -U names the user it runs as, here the current one.
        std::vector<std::string> args = {daemonBinary, "-f", "-U", user};
        // argv points into the strings of args, so args must stay unchanged until posix_spawn has
        // returned. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, daemonBinary, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns its error number directly. pid_ is then put back to -1, so that the
        // destructor does not signal some unrelated process.
        if (rc != 0) {
            why = "usbmuxd could not be started";
            pid_ = -1;
            return false;
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            if (daemonAnswers()) return true;
            int status = 0;
            // WNOHANG gives 0 while the child still runs. A match means it has exited and been
            // reaped, so its number may be reused and must be forgotten. After a plain timeout
            // pid_ is kept, and the destructor stops the child.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        why = "usbmuxd did not start here (no USB access?)";
        return false;
    }

    ~RealDaemon() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            // Waiting for the exit first means the files below are removed only when the daemon no
            // longer uses them.
            waitpid(pid_, &status, 0);
            // It leaves its socket and pid file behind; they are ours to remove.
            std::error_code ignored;
            std::filesystem::remove(Usbmux::defaultSocketPath, ignored);
            std::filesystem::remove("/var/run/usbmuxd.pid", ignored);
        }
        if (!logPath_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(logPath_, ignored);
        }
    }

private:
    pid_t pid_ = -1;
    std::filesystem::path logPath_;
};

}  // namespace

TEST(RealUsbmuxd, ListsAndListens) {
    // Declared before the daemon and so destroyed after it: the lock is still held while the
    // daemon is stopped and its files are removed.
    MachineLock lock;
    RealDaemon daemon;
    std::string why;
    if (!daemon.start(why)) GTEST_SKIP() << "skipped: " << why;

    Usbmux usbmux;  // the default path, /var/run/usbmuxd
    SerialQueue queue("usbmux.real");
    auto listed = finish<std::vector<UsbmuxDevice>>([&](auto done) { usbmux.listDevices(queue, done); });
    ASSERT_FALSE(listed.error) << diagnosticDescription(listed.error);

    // The daemon answers Listen with Result 0.
    std::promise<Plist> answer;
    // A detached coroutine drops its exception, so the catch hands it to the promise and
    // future.get() rethrows it in the test. Without that, a failure would show only as a 30 second
    // timeout.
    asio::co_spawn(queue.executor(), [&]() -> Flow<void> {
        try {
            auto socket = co_await usbmux.open();
            Plist listen = Plist::dict();
            listen.set("MessageType", Plist::string("Listen"));
            co_await Usbmux::send(socket, std::move(listen));
            answer.set_value(co_await Usbmux::readMessage(socket));
        } catch (...) {
            answer.set_exception(std::current_exception());
        }
    }, asio::detached);
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    Plist result = future.get();
    EXPECT_EQ(result["MessageType"].string(), "Result");
    EXPECT_EQ(result["Number"].integer(), 0);

    // The watcher lists after listening and publishes what it found.
    ManualExecutor main;
    RecordingLog log;
    std::vector<std::vector<UsbmuxDevice>> published;
    {
        // The inner block destroys the watcher first. The last runUntilIdle then runs what is
        // still queued on main while log and published exist.
        UsbmuxDeviceWatcher watcher(main, log, [&](const auto& list) { published.push_back(list); });
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (published.empty() && std::chrono::steady_clock::now() < end) {
            main.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(published.size(), 1u);
        // Compared with the direct listing rather than with zero, so the check also holds for a
        // running daemon that has devices.
        EXPECT_EQ(published[0].size(), listed.value->size());
        EXPECT_TRUE(log.lines().empty());
    }
    main.runUntilIdle();
}
