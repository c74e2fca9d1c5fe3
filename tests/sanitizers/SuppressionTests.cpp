// What ThreadSanitizer leaves out (tests/tsan.supp and ReportFilter.cpp) must
// be only what the libraries do among their own threads: each case runs the
// race probe (RaceProbe.cpp) with the project's suppressions, once with a race
// of our own against the library's thread or callback, which must be
// reported, and once without it, which must be clean (what the library itself
// does there stays left out).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "xvfb/XvfbServer.h"

extern char** environ;

namespace {

struct ProbeRun {
    int status = -1;  // exit status, or 128 + signal
    std::string errors;
};

// Runs the probe with the project's suppressions (and only those, whatever
// the caller's TSAN_OPTIONS say) and collects its standard error.
ProbeRun runProbe(const std::string& mode, const std::string& variant) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TSAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
    env.push_back("TSAN_OPTIONS=suppressions=" SUNDERVALE_TSAN_SUPPRESSIONS ":halt_on_error=0:exitcode=66");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv{SUNDERVALE_RACE_PROBE, mode, variant};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    ProbeRun run;
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    bool started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    if (!started) {
        close(err[0]);
        run.errors = "the probe could not be started";
        return run;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    pollfd p{err[0], POLLIN, 0};
    while (std::chrono::steady_clock::now() < deadline) {
        int ready = poll(&p, 1, 1000);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buffer[4096];
        ssize_t n = read(err[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.errors.append(buffer, size_t(n));
    }
    close(err[0]);
    if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return run;
}

struct Case {
    const char* mode;
    const char* where;  // what the report says of the library's side
};
// The GLib thread's name, or our callback's frame where Qt calls it.
const Case cases[] = {
    {"glib-thread", "'probe'"},
    {"gio-task", "libglib-2.0.so"},
    {"gdbus-filter", "'gdbus'"},
    {"qt-x-event", "exposeEvent"},
};

// With our race the report must name both our sides and the library's
// thread or frame; without it the same work must end clean.
TEST(TsanSuppressions, OurRaceOnALibrarysThreadIsReportedAndTheLibrarysOwnWorkIsNot) {
    SV_REQUIRE_X();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto raced = runProbe(c.mode, "race");
        EXPECT_EQ(raced.status, 66) << raced.errors;
        for (const char* text :
             {"WARNING: ThreadSanitizer: data race", "touchInCallback", "touchOnOurSide", c.where})
            EXPECT_NE(raced.errors.find(text), std::string::npos) << text << "\n" << raced.errors;
        auto alone = runProbe(c.mode, "alone");
        EXPECT_EQ(alone.status, 0) << alone.errors;
        EXPECT_EQ(alone.errors.find("ThreadSanitizer"), std::string::npos) << alone.errors;
    }
}

}  // namespace
