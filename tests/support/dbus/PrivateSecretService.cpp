/*
 * Starts throwaway D-Bus daemons for tests, and for the keychain tests a gnome-keyring daemon on
 * top of one. Each fixture makes a temporary folder, copies the environment without the entries
 * that would lead back to the user's session, and lets startBus() launch dbus-daemon and read its
 * address from a pipe. The keyring has to come second, because its environment carries that
 * address, and it counts as started once it owns the Secret Service name on the bus. Failures end
 * up in error_ as text, not as exceptions, and teardown stops the processes before it deletes the
 * folder they use.
 */
#include "dbus/PrivateSecretService.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gio/gio.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sv::testing {

namespace {

// A pid of -1 means nothing was started. The caller owns the child and both descriptors: it has to
// close the pipe ends and reap the process with terminate().
struct Spawned {
    int pid = -1;
    int readFd = -1;   // the child's stdout (when asked for)
    int writeFd = -1;  // the child's stdin (when asked for)
};

// posix_spawnp with an argv (no shell) and an environment; optionally pipes
// the child's stdout and stdin back to us.
Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool pipeStdout,
              bool pipeStdin) {
    Spawned result;
    int out[2] = {-1, -1}, in[2] = {-1, -1};
    // With O_CLOEXEC the child does not inherit the raw pipe ends; the dup2 actions below give it
    // copies on 0 and 1 that survive the exec.
    if ((pipeStdout && pipe2(out, O_CLOEXEC) != 0) || (pipeStdin && pipe2(in, O_CLOEXEC) != 0)) return result;
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (pipeStdout)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (pipeStdin)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here, or readLine() would never see end of file after the
    // child dies.
    if (pipeStdout) close(out[1]);
    if (pipeStdin) close(in[0]);
    if (rc != 0) {
        if (pipeStdout) close(out[0]);
        if (pipeStdin) close(in[1]);
        return result;
    }
    result.pid = pid;
    result.readFd = out[0];
    result.writeFd = in[1];
    return result;
}

// Reads byte by byte up to the newline, which is dropped. The timeout applies to each wait, not to
// the whole line; on timeout, end of file or error it returns what has arrived so far, possibly
// nothing.
std::string readLine(int fd, int timeoutMs) {
    std::string line;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, timeoutMs) > 0) {
        char c;
        if (read(fd, &c, 1) <= 0 || c == '\n') break;
        line += c;
    }
    return line;
}

// Asks politely for about 2 s (100 tries, 20 ms apart), then kills. The guard matters because
// kill() with 0 or -1 signals whole groups of processes. Setting pid to -1 makes a second call
// harmless.
void terminate(int& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// A session bus of its own, listening in `dir`, started with `env`; its
// address, or why it did not start.
struct StartedBus {
    int pid = -1;
    std::string address;
    std::string error;
};

// On failure `error` is set, but `pid` may still name a live daemon that gave no address, so
// callers keep the pid and terminate it either way.
StartedBus startBus(const std::string& dir, const std::vector<std::string>& env) {
    StartedBus result;
    {
        // The inner scope closes the stream, so the whole configuration is on disk before
        // dbus-daemon reads it.
        std::ofstream conf(dir + "/bus.conf");
        conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:dir="
             << dir << "</listen><auth>EXTERNAL</auth>"
             << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }
    // The `unix:dir=` form lets the daemon pick its socket name, so the real address is known only
    // from what it prints on descriptor 1. With --nofork the spawned pid stays that of the daemon
    // itself.
    auto bus = spawn({"dbus-daemon", "--config-file=" + dir + "/bus.conf", "--nofork", "--nopidfile",
                      "--print-address=1"},
                     env, true, false);
    if (bus.pid <= 0) {
        result.error = "dbus-daemon could not be started (is the dbus package installed?)";
        return result;
    }
    result.pid = bus.pid;
    result.address = readLine(bus.readFd, 20000);
    close(bus.readFd);
    if (result.address.empty()) result.error = "dbus-daemon did not report an address";
    return result;
}

// A failed or timed-out call (2 s) counts as "no owner", so the caller simply polls again.
bool nameHasOwner(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace

PrivateSecretService::PrivateSecretService() {
    // mkdtemp() replaces the X's in place, hence a writable array and not a literal.
    char templ[] = "/tmp/sv-secrets-XXXXXX";
    if (!mkdtemp(templ)) {
        error_ = "no temporary folder";
        return;
    }
    dir_ = templ;
    for (auto sub : {"run", "data", "home", "config", "cache"}) mkdir((dir_ + "/" + sub).c_str(), 0700);
    std::vector<std::string> env;
    // The keyring must not reach the user's own bus, display or keyrings.
    static constexpr std::string_view dropped[] = {"DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=", "WAYLAND_DISPLAY=",
                                                   "HOME=", "XDG_DATA_HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=",
                                                   "XDG_CACHE_HOME=", "GNOME_KEYRING_CONTROL="};
    // The prefixes include the "=", so only whole names match: "HOME=/root" is dropped,
    // "HOMEPAGE=x" stays. Dropping first also avoids duplicate entries when replacements are
    // appended below.
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (std::none_of(std::begin(dropped), std::end(dropped), [&](auto d) { return v.starts_with(d); }))
            env.emplace_back(v);
    }
    auto bus = startBus(dir_, env);
    busPid_ = bus.pid;
    address_ = bus.address;
    if (!bus.error.empty()) {
        error_ = bus.error;
        stop();
        return;
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
    env.push_back("HOME=" + dir_ + "/home");
    env.push_back("XDG_DATA_HOME=" + dir_ + "/data");
    env.push_back("XDG_RUNTIME_DIR=" + dir_ + "/run");
    env.push_back("XDG_CONFIG_HOME=" + dir_ + "/config");
    env.push_back("XDG_CACHE_HOME=" + dir_ + "/cache");
    // --unlock makes the daemon read the password from stdin, which is why this child gets an
    // input pipe and no output pipe.
    auto keyring =
        spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env, false, true);
    if (keyring.pid <= 0) {
        error_ = "gnome-keyring-daemon could not be started (is the gnome-keyring package installed?)";
        stop();
        return;
    }
    keyringPid_ = keyring.pid;
    // An empty line is the empty password that creates and unlocks "login".
    (void)!write(keyring.writeFd, "\n", 1);
    close(keyring.writeFd);

    // A connection of its own, not GLib's shared session bus, which would follow the process
    // environment. If it is null the loop below is skipped and the start is reported as failed.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    bool ready = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (connection && std::chrono::steady_clock::now() < deadline) {
        if (nameHasOwner(connection, "org.freedesktop.secrets")) {
            ready = true;
            break;
        }
        // The keyring exited early. This waitpid() has already reaped it, so the pid is cleared to
        // keep stop() from signalling a number the system may have reused.
        if (waitpid(keyringPid_, nullptr, WNOHANG) == keyringPid_) {
            keyringPid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (connection) {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    if (!ready) {
        error_ = "gnome-keyring-daemon did not take the Secret Service name";
        stop();
    }
}

// Can run more than once: terminate() resets the pids and dir_ is emptied. The keyring goes before
// the bus it is connected to.
void PrivateSecretService::stop() {
    terminate(keyringPid_);
    terminate(busPid_);
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }
}

PrivateSecretService::~PrivateSecretService() { stop(); }

// The static is initialised once, even with concurrent first calls. A failed start is remembered
// too: later calls return null with the same reason and do not try again.
PrivateSecretService* PrivateSecretService::shared(std::string* why) {
    static PrivateSecretService* service = [] {
        auto* s = new PrivateSecretService();  // lives until the process exits
        if (s->running()) {
            setenv("DBUS_SESSION_BUS_ADDRESS", s->busAddress().c_str(), 1);
            // The object is never deleted, so its destructor does not run; this handler does the
            // cleanup. The lambda needs no capture because `service` is static, and it is set long
            // before exit.
            std::atexit([] {
                service->stop();
                unsetenv("DBUS_SESSION_BUS_ADDRESS");
            });
        }
        return s;
    }();
    if (!service->running()) {
        if (why) *why = service->error();
        return nullptr;
    }
    return service;
}

// Only the bus address is filtered out here; HOME and the rest pass through to the daemon. After a
// failed start, whatever was created is left for the destructor to clean up.
PrivateSessionBus::PrivateSessionBus() {
    char templ[] = "/tmp/sv-bus-XXXXXX";
    if (!mkdtemp(templ)) {
        error_ = "no temporary folder";
        return;
    }
    dir_ = templ;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("DBUS_SESSION_BUS_ADDRESS=")) env.emplace_back(*e);
    auto bus = startBus(dir_, env);
    pid_ = bus.pid;
    address_ = bus.address;
    error_ = bus.error;
}

PrivateSessionBus::~PrivateSessionBus() {
    terminate(pid_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

}  // namespace sv::testing
