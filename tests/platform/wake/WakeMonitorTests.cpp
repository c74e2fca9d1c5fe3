/*
 * Runs the wake monitor against a dbus-daemon started just for the test. Two client connections
 * emit the same PrepareForSleep signal, but only one of them owns the org.freedesktop.login1 name,
 * and only its signal with the value false may reach the observers. The observers write to vectors
 * under a mutex and notify a condition variable, on which the test thread waits. A second test
 * covers a bus address that nothing listens on.
 */
#include "platform/wake/WakeMonitor.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <string>
#include <vector>

extern char** environ;

namespace sv::wake {
namespace {

// A private message bus for the test; never the machine's system bus.
class PrivateBus {
public:
    // Every failure in here leaves the address empty, which the test takes as the cue to skip.
    PrivateBus() {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The daemon's standard output becomes the write end of the pipe, and --print-address=1
        // makes it print its address there.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> args{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"};
        // The pointers refer to the strings in args, so args must stay unchanged until the spawn
        // call returns. The array has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its own write end. Otherwise the read below would block forever
        // if the daemon exited without printing a line, as the pipe would never reach its end.
        close(fds[1]);
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
        close(fds[0]);
    }
    ~PrivateBus() {
        // The check matters because kill with pid -1 would signal every process this user may
        // signal. Waiting afterwards reaps the child.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Each call opens a private connection, so the two clients get separate unique names on the bus
// and each can be closed on its own.
DBusConnection* connectTo(const std::string& address) {
    DBusError e;
    dbus_error_init(&e);
    DBusConnection* c = dbus_connection_open_private(address.c_str(), &e);
    if (c && !dbus_bus_register(c, &e)) c = nullptr;
    dbus_error_free(&e);
    return c;
}

void emitPrepareForSleep(DBusConnection* c, bool goingToSleep) {
    DBusMessage* m = dbus_message_new_signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                             "PrepareForSleep");
    // libdbus reads a 32-bit dbus_bool_t through this pointer, so the address of a C++ bool would
    // not do.
    dbus_bool_t value = goingToSleep ? TRUE : FALSE;
    dbus_message_append_args(m, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
    dbus_connection_send(c, m, nullptr);
    // Flushing blocks until the message is written out, which keeps signals from different
    // connections in the order of the calls.
    dbus_connection_flush(c);
    dbus_message_unref(m);
}

void closeConnection(DBusConnection* c) {
    // A private connection must be closed before its last reference is dropped.
    dbus_connection_close(c);
    dbus_connection_unref(c);
}

TEST(LogindWakeMonitor, ReportsWakeFromLogindOnly) {
    PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon cannot run here";
    std::string error;
    auto monitor = LogindWakeMonitor::start(bus.address(), error);
    ASSERT_TRUE(monitor) << error;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> reasons;
    auto remove = monitor->addObserver([&](const std::string& reason) {
        std::lock_guard lock(mutex);
        reasons.push_back(reason);
        changed.notify_all();
    });

    DBusConnection* impostor = connectTo(bus.address());
    DBusConnection* logind = connectTo(bus.address());
    ASSERT_TRUE(impostor && logind);
    DBusError e;
    dbus_error_init(&e);
    // The name gains its owner only after the monitor has started, so the monitor has to recognise
    // an owner that appears later. Without queueing, the request either wins the name at once or
    // fails the assertion.
    ASSERT_EQ(dbus_bus_request_name(logind, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &e),
              DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);

    emitPrepareForSleep(impostor, false);  // not logind: ignored
    emitPrepareForSleep(logind, true);     // going to sleep: not a wake
    emitPrepareForSleep(logind, false);    // the wake
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return !reasons.empty(); }));
    }
    {
        // The impostor's signal and the sleep signal were sent before the wake,
        // so had either been taken they would already be here.
        std::lock_guard lock(mutex);
        EXPECT_EQ(reasons, std::vector<std::string>{"system wake"});
    }

    std::vector<std::string> second;
    auto removeSecond = monitor->addObserver([&](const std::string& reason) {
        std::lock_guard lock(mutex);
        second.push_back(reason);
        changed.notify_all();
    });
    // The second observer is added before the first is removed. Its callback proves that the next
    // wake was delivered, so the first one's silence means something.
    remove();
    emitPrepareForSleep(logind, false);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return !second.empty(); }));
        EXPECT_EQ(reasons.size(), 1u);  // the removed observer heard nothing more
    }
    // The callback refers to locals that are destroyed before the monitor, so it has to be removed
    // while they still exist.
    removeSecond();
    closeConnection(impostor);
    closeConnection(logind);
}

TEST(LogindWakeMonitor, UnreachableBusIsAnError) {
    std::string error;
    EXPECT_FALSE(LogindWakeMonitor::start("unix:path=/nonexistent/sundervale-bus", error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace sv::wake
