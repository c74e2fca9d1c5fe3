#include "xvfb/XvfbServer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sv::testing {

int spawnAndWait(const std::vector<std::string>& argv, const std::string& display) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) envStore.emplace_back(*e);
    envStore.push_back("DISPLAY=" + display);
    std::vector<char*> env;
    for (auto& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Starts the server so that it ends with the thread that started it (a test's
// main thread): a test binary that dies without running its destructors (a
// sanitizer report ends it at once) must not leave the server, and with it
// its clients (the tray host, the session bus started for its display),
// running; the tray host would also keep ctest waiting on its output. That
// takes fork and exec: posix_spawn cannot ask for the parent's death signal.
// Returns the child's pid, or -1 when `program` cannot be run.
pid_t spawnServer(const std::string& program, std::vector<char*>& args, int displayFd) {
    int failed[2];  // carries exec's errno; closed by a successful exec
    if (pipe2(failed, O_CLOEXEC) != 0) return -1;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        // The display descriptor must survive exec.
        fcntl(displayFd, F_SETFD, 0);
        execvp(program.c_str(), args.data());
        int error = errno;
        auto n = write(failed[1], &error, sizeof error);
        (void)n;
        _exit(127);
    }
    close(failed[1]);
    if (pid < 0) {
        close(failed[0]);
        return -1;
    }
    int error = 0;
    ssize_t n;
    while ((n = read(failed[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(failed[0]);
    if (n > 0) {
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

}  // namespace

StartedServer startServer(const std::string& program, std::vector<std::string> argv, const std::string& missing) {
    StartedServer started;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        started.error = "pipe failed";
        return started;
    }
    // The server writes its display number to this descriptor once it is ready.
    std::string fdText = std::to_string(fds[1]);
    for (auto& a : argv)
        if (a == "{displayfd}") a = fdText;
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = spawnServer(program, args, fds[1]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        started.error = missing;
        return started;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 30000) > 0) {
        char c;
        auto n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        started.error = program + " did not report a display";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return started;
    }
    started.pid = pid;
    started.display = ":" + number;
    return started;
}

void stopServer(int pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

XvfbServer::XvfbServer(XvfbOptions options) : options_(options) {
    std::string screen = std::to_string(options_.framebufferWidth) + "x" + std::to_string(options_.framebufferHeight) + "x24";
    auto started = startServer("Xvfb",
                               {"Xvfb", "-displayfd", "{displayfd}", "-screen", "0", screen, "-noreset", "-nolisten",
                                "tcp", "+extension", "RANDR"},
                               "Xvfb could not be started (is the xvfb package installed?)");
    if (started.pid <= 0) {
        error_ = started.error;
        return;
    }
    pid_ = started.pid;
    display_ = started.display;
    // A mode of the monitor's size on the screen output, keeping the large framebuffer.
    std::string w = std::to_string(options_.monitorWidth), h = std::to_string(options_.monitorHeight);
    std::string mode = w + "x" + h + "_test";
    runClient({"xrandr", "--newmode", mode, "100.00", w, std::to_string(options_.monitorWidth + 8),
               std::to_string(options_.monitorWidth + 16), std::to_string(options_.monitorWidth + 24), h,
               std::to_string(options_.monitorHeight + 1), std::to_string(options_.monitorHeight + 2),
               std::to_string(options_.monitorHeight + 3)});
    runClient({"xrandr", "--addmode", "screen", mode});
    std::string fb = std::to_string(options_.framebufferWidth) + "x" + std::to_string(options_.framebufferHeight);
    if (runClient({"xrandr", "--fb", fb, "--output", "screen", "--mode", mode}) != 0) {
        error_ = "xrandr could not set the monitor mode (is x11-xserver-utils installed?)";
    }
}

XvfbServer::~XvfbServer() { stopServer(pid_); }

int XvfbServer::runClient(const std::vector<std::string>& argv) const { return spawnAndWait(argv, display_); }

XvfbServer* XvfbServer::shared(std::string* why) {
    static XvfbServer* server = [] {
        auto* s = new XvfbServer();  // lives until the process exits
        if (s->running()) {
            setenv("DISPLAY", s->display().c_str(), 1);
            std::atexit([] {
                if (server) server->~XvfbServer();
            });
        }
        return s;
    }();
    if (!server->running() || !server->error().empty()) {
        if (why) *why = server->error();
        return nullptr;
    }
    return server;
}

}  // namespace sv::testing
