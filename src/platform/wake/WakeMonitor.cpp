/*
 * Listens on its own D-Bus connection for logind's PrepareForSleep signal and calls the registered
 * observers once the machine has resumed. start opens the connection and installs the match rule
 * before the constructor launches the thread; from then on that thread reads the connection until
 * the destructor stops and joins it. The observer map is shared under a mutex, and handlers run on
 * the monitor's thread.
 */
#include "platform/wake/WakeMonitor.h"

#include <dbus/dbus.h>

#include <vector>

namespace sv::wake {
namespace {
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
constexpr const char* logindName = "org.freedesktop.login1";
// Only logind itself may tell us about sleep: the rule names its bus name and
// object path, so another client's look-alike signal never matches.
constexpr const char* matchRule =
    "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
    "interface='org.freedesktop.login1.Manager',member='PrepareForSleep'";
}  // namespace

struct LogindWakeMonitor::Impl {
    DBusConnection* connection = nullptr;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::mutex mutex;
    std::map<std::uint64_t, Handler> observers;
    std::uint64_t next = 1;

    // libdbus requires a private connection to be closed before its last reference is dropped. The
    // thread must have ended by now, which ~LogindWakeMonitor ensures by joining it.
    ~Impl() {
        if (connection) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
    }

    // Handlers are copied and called with the mutex released, so one may add or remove observers
    // without deadlocking. In return, a handler removed during a round may still be called in that
    // round.
    void notify(const std::string& reason) {
        std::vector<Handler> handlers;
        {
            std::lock_guard lock(mutex);
            for (auto& [id, h] : observers) handlers.push_back(h);
        }
        for (auto& h : handlers) h(reason);
    }

    void run() {
        while (!stopping.load()) {
            // The wait is limited to 200 ms so that the stop flag is noticed even when no message
            // arrives.
            if (!dbus_connection_read_write(connection, 200)) return;  // disconnected
            while (DBusMessage* message = dbus_connection_pop_message(connection)) {
                // The owner is asked for at each such signal, because logind gets a new unique
                // name when it restarts. A failed lookup yields an empty name, which matches no
                // sender, so the signal is ignored.
                if (dbus_message_is_signal(message, managerInterface, "PrepareForSleep") &&
                    dbus_message_has_sender(message, ownerOfLogind().c_str())) {
                    dbus_bool_t goingToSleep = TRUE;
                    DBusError error;
                    dbus_error_init(&error);
                    if (dbus_message_get_args(message, &error, DBUS_TYPE_BOOLEAN, &goingToSleep, DBUS_TYPE_INVALID)) {
                        // logind sends true before suspending and false after resuming, so only
                        // false is a wake.
                        if (!goingToSleep) notify("system wake");
                    }
                    dbus_error_free(&error);
                }
                dbus_message_unref(message);
            }
        }
    }

    // The unique name that owns logind's well-known name right now; signals
    // carry the unique name, not the well-known one.
    std::string ownerOfLogind() {
        DBusError error;
        dbus_error_init(&error);
        std::string owner;
        DBusMessage* call = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus", "GetNameOwner");
        if (!call) return owner;
        const char* name = logindName;
        dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        // Blocks the monitor's thread for up to two seconds, which can delay stopping by as much;
        // other messages arriving meanwhile stay queued for run.
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, 2000, &error);
        dbus_message_unref(call);
        if (reply) {
            const char* unique = nullptr;
            // The string belongs to the reply, so it is copied before the reply is released.
            if (dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &unique, DBUS_TYPE_INVALID) && unique)
                owner = unique;
            dbus_message_unref(reply);
        }
        dbus_error_free(&error);
        return owner;
    }
};

std::shared_ptr<LogindWakeMonitor> LogindWakeMonitor::start(const std::string& busAddress, std::string& error) {
    DBusError e;
    dbus_error_init(&e);
    auto impl = std::make_unique<Impl>();
    if (busAddress.empty()) {
        impl->connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &e);
    } else {
        impl->connection = dbus_connection_open_private(busAddress.c_str(), &e);
        // Opening by address does not introduce the client to the bus as dbus_bus_get_private
        // does, so it is registered here before any other message is sent.
        if (impl->connection && !dbus_bus_register(impl->connection, &e)) {
            dbus_connection_close(impl->connection);
            dbus_connection_unref(impl->connection);
            impl->connection = nullptr;
        }
    }
    if (!impl->connection) {
        error = dbus_error_is_set(&e) ? e.message : "the bus cannot be reached";
        dbus_error_free(&e);
        return nullptr;
    }
    // By default libdbus exits the whole process when a bus connection is lost; with this off, run
    // simply returns.
    dbus_connection_set_exit_on_disconnect(impl->connection, FALSE);
    // Passing an error makes the call wait for the bus's answer, so a refused rule shows up in the
    // check below. On that return, Impl's destructor closes the connection.
    dbus_bus_add_match(impl->connection, matchRule, &e);
    dbus_connection_flush(impl->connection);
    if (dbus_error_is_set(&e)) {
        error = e.message;
        dbus_error_free(&e);
        return nullptr;
    }
    return std::make_shared<LogindWakeMonitor>(std::move(impl));
}

LogindWakeMonitor::LogindWakeMonitor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    // The thread holds a bare pointer, which stays valid because the destructor joins before impl_
    // is released.
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

// Must not run on the monitor's own thread, for instance by a handler dropping the last reference,
// since a thread cannot join itself.
LogindWakeMonitor::~LogindWakeMonitor() {
    impl_->stopping.store(true);
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::function<void()> LogindWakeMonitor::addObserver(Handler handler) {
    std::uint64_t id;
    {
        std::lock_guard lock(impl_->mutex);
        id = impl_->next++;
        impl_->observers[id] = std::move(handler);
    }
    // The returned remover holds only a weak reference: called after the monitor is gone it does
    // nothing, and a second call finds no entry because ids are not reused.
    std::weak_ptr<Impl> weak = impl_;
    return [weak, id] {
        if (auto impl = weak.lock()) {
            std::lock_guard lock(impl->mutex);
            impl->observers.erase(id);
        }
    };
}

}  // namespace sv::wake
