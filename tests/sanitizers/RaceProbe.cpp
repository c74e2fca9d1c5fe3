// A program with a deliberate data race of our own code against a thread,
// or through frames, of a library built without ThreadSanitizer: GLib's own
// thread, GLib's task pool, the GDBus worker thread, Qt's X11 event path.
// The suppression tests run it to show that what ThreadSanitizer is told to
// leave out of those libraries' work still lets such a race through.
//
//   tsan_race_probe glib-thread|gio-task|gdbus-filter|qt-x-event race|alone
//
// With "race" our side writes the counter while the library's callback does;
// with "alone" it does not, so a report then is the library's own, unhidden.

#include <gio/gio.h>
#include <sys/socket.h>

#include <QExposeEvent>
#include <QGuiApplication>
#include <QWindow>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

namespace {

struct Shared {
    int counter = 0;                   // unguarded on purpose
    std::atomic<bool> touched{false};  // only for waiting, after our write
};

// Called by the library, on its thread or under its frames.
[[gnu::noinline]] void touchInCallback(Shared& shared) {
    ++shared.counter;
    shared.touched.store(true, std::memory_order_release);
}

// Our side of the race, with nothing that orders it against the callback.
[[gnu::noinline]] void touchOnOurSide(Shared& shared) {
    ++shared.counter;
}

void waitTouched(const Shared& shared) {
    while (!shared.touched.load(std::memory_order_acquire)) std::this_thread::yield();
}

template <class T>
struct Unref {
    void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, Unref<T>>;

int glibThread(bool race) {
    Shared shared;
    GThread* thread = g_thread_new(
        "probe",
        [](gpointer data) -> gpointer {
            touchInCallback(*static_cast<Shared*>(data));
            return nullptr;
        },
        &shared);
    if (race) touchOnOurSide(shared);
    g_thread_join(thread);
    return 0;
}

int gioTask(bool race) {
    Shared shared;
    GObjectPtr<GTask> task(g_task_new(nullptr, nullptr, nullptr, nullptr));
    g_task_set_task_data(task.get(), &shared, nullptr);
    g_task_run_in_thread(task.get(), [](GTask* t, gpointer, gpointer data, GCancellable*) {
        touchInCallback(*static_cast<Shared*>(data));
        g_task_return_boolean(t, TRUE);
    });
    if (race) touchOnOurSide(shared);
    waitTouched(shared);
    // The pool thread lets go of the task once it has returned.
    while (!g_task_get_completed(task.get())) g_main_context_iteration(nullptr, TRUE);
    return 0;
}

GObjectPtr<GDBusConnection> connectionOn(int fd, GDBusConnectionFlags flags, const char* guid) {
    GError* error = nullptr;
    GObjectPtr<GSocket> socket(g_socket_new_from_fd(fd, &error));
    if (!socket) {
        std::fprintf(stderr, "probe: socket: %s\n", error->message);
        g_error_free(error);
        return nullptr;
    }
    GObjectPtr<GSocketConnection> stream(g_socket_connection_factory_create_connection(socket.get()));
    GObjectPtr<GDBusConnection> connection(
        g_dbus_connection_new_sync(G_IO_STREAM(stream.get()), guid, flags, nullptr, nullptr, &error));
    if (!connection) {
        std::fprintf(stderr, "probe: D-Bus connection: %s\n", error->message);
        g_error_free(error);
    }
    return connection;
}

// A peer-to-peer GDBus connection over a socket pair: GDBus runs each
// connection's filters on its worker thread, "gdbus".
int gdbusFilter(bool race) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 2;
    gchar* guid = g_dbus_generate_guid();
    GObjectPtr<GDBusConnection> server;
    std::thread serverSide([&] {
        server = connectionOn(fds[0],
                              GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_SERVER |
                                                   G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_ALLOW_ANONYMOUS),
                              guid);
    });
    auto client = connectionOn(fds[1], G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr);
    serverSide.join();
    g_free(guid);
    if (!server || !client) return 2;

    Shared shared;
    g_dbus_connection_add_filter(
        client.get(),
        [](GDBusConnection*, GDBusMessage* message, gboolean, gpointer data) {
            touchInCallback(*static_cast<Shared*>(data));
            return message;
        },
        &shared, nullptr);
    GObjectPtr<GDBusMessage> message(g_dbus_message_new_signal("/probe", "local.Probe", "Touched"));
    if (!g_dbus_connection_send_message(client.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                        nullptr))
        return 2;
    if (race) touchOnOurSide(shared);
    waitTouched(shared);
    g_dbus_connection_close_sync(client.get(), nullptr, nullptr);
    g_dbus_connection_close_sync(server.get(), nullptr, nullptr);
    return 0;
}

class ProbeWindow : public QWindow {
  public:
    explicit ProbeWindow(Shared& shared) : shared_(shared) {}

  protected:
    void exposeEvent(QExposeEvent*) override {
        if (!shared_.touched.load(std::memory_order_relaxed)) touchInCallback(shared_);
    }

  private:
    Shared& shared_;
};

// The X server's expose event reaches our window through Qt's X11 platform
// plugin and, under GLib's event dispatcher, through GLib's main loop.
int qtXEvent(bool race) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "tsan_race_probe";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    Shared shared;
    ProbeWindow window(shared);
    window.resize(64, 64);
    std::thread ours;
    if (race) ours = std::thread([&] { touchOnOurSide(shared); });
    window.show();
    while (!shared.touched.load(std::memory_order_acquire)) app.processEvents(QEventLoop::WaitForMoreEvents);
    if (ours.joinable()) ours.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[2], "race") != 0 && std::strcmp(argv[2], "alone") != 0)) {
        std::fprintf(stderr,
                     "usage: tsan_race_probe glib-thread|gio-task|gdbus-filter|qt-x-event race|alone\n");
        return 2;
    }
    std::string_view mode = argv[1];
    bool race = std::strcmp(argv[2], "race") == 0;
    if (mode == "glib-thread") return glibThread(race);
    if (mode == "gio-task") return gioTask(race);
    if (mode == "gdbus-filter") return gdbusFilter(race);
    if (mode == "qt-x-event") return qtXEvent(race);
    std::fprintf(stderr, "tsan_race_probe: unknown mode %s\n", argv[1]);
    return 2;
}
