#include "xvfb/XvfbServer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end must survive exec in the child.
    posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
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
