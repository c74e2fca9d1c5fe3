/*
 * Starts a program with posix_spawnp, talks to it line by line over optional pipes, and collects
 * its exit status, CPU time and peak memory. The constructor leaves the parent's pipe ends in in_
 * and out_, with -1 for a pipe not asked for. readLine() keeps bytes past the returned line in
 * buffered_ for the next call. wait() stores its result in reaped_, which later calls return and
 * which stops terminate() and the destructor from acting on a pid already given back.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace sv::bench {

// A child ended by a signal is not clean, and neither is the default status of -1, which does not
// decode as an exit.
bool ChildTimes::exitedCleanly() const {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double nowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// statm counts in pages, and the resident set is its second field; the first is read only to get
// past it.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

std::string selfPath() {
    char buffer[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    auto n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "/proc/self/exe";
    return std::string(buffer, static_cast<std::size_t>(n));
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Options options) {
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
    // Close-on-exec keeps the pipe's own descriptors out of the started program; the copies that
    // dup2 makes as 0 and 1 lack the flag and stay open there.
    if (options.pipeStdin && pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (options.pipeStdout && pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipeStdin)
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.pipeStdout)
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (options.quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    for (auto& extra : options.environment) envStore.push_back(extra);
    // Pointers are taken only once envStore is complete, because growing it could move the
    // strings.
    std::vector<char*> env;
    for (auto& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);

    startedAt_ = nowSeconds();
    int rc = posix_spawnp(&pid_, cargs[0], &actions, nullptr, cargs.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child holds its own copies. A write end left open here would keep readLine() from ever
    // seeing end of file.
    if (options.pipeStdin) close(inPipe[0]);
    if (options.pipeStdout) close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    // posix_spawnp returns the error number itself. The destructor does not run after a throwing
    // constructor, so the pipes are closed here.
    if (rc != 0) {
        pid_ = -1;
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    closeStdin();
    if (!reaped_) {
        terminate();
        wait();
    }
    if (out_ >= 0) close(out_);
}

void ChildProcess::writeLine(const std::string& line) {
    if (in_ < 0) return;
    std::string text = line + "\n";
    std::size_t off = 0;
    // A pipe may take only part of the text, so the loop goes on from off; an error other than
    // EINTR drops the rest silently.
    while (off < text.size()) {
        auto n = write(in_, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

std::optional<std::string> ChildProcess::readLine(double timeoutSeconds) {
    if (out_ < 0) return std::nullopt;
    double deadline = nowSeconds() + timeoutSeconds;
    for (;;) {
        // Buffered text is searched before polling: after a read of "ok\nrep", this call returns
        // "ok" and "rep" waits for its newline.
        auto nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        double left = deadline - nowSeconds();
        if (left <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // The added millisecond keeps a remainder such as 0.0004 s from becoming a zero timeout
        // and a busy loop.
        int r = poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char chunk[4096];
        auto n = read(out_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

void ChildProcess::closeStdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void ChildProcess::terminate() {
    // The checks matter: kill with pid -1 would signal many processes, and a reaped pid may belong
    // to another one.
    if (pid_ > 0 && !reaped_) kill(pid_, SIGTERM);
}

namespace {
long peakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}
}  // namespace

ChildTimes ChildProcess::wait() {
    if (reaped_) return *reaped_;
    ChildTimes t;
    // The child's own peak, read while it runs: wait4's ru_maxrss of a child
    // started with posix_spawn also counts the parent's peak from before the
    // exec (this kernel carries it over), so a large parent makes every
    // child look as large.
    long peak = 0;
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the ended child to be reaped, so wait4 can still deliver its status and
        // usage. While it runs, si_pid stays 0 and the peak is sampled about every 5 ms; a child
        // that ends before the first sample reports 0.
        int ended = waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((ended == 0 && info.si_pid == pid_) || (ended < 0 && errno != EINTR)) break;
        peak = std::max(peak, peakResidentKiB(pid_));
        usleep(5000);
    }
    rusage usage{};
    while (wait4(pid_, &t.status, 0, &usage) < 0 && errno == EINTR) {
    }
    t.wallSeconds = nowSeconds() - startedAt_;
    t.maxResidentKiB = peak;
    t.cpuSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
                   double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    reaped_ = t;
    return t;
}

}  // namespace sv::bench
