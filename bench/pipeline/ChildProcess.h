#pragma once
// A child process of the benchmark (ffmpeg, the animator, the simulated
// device), started with an argument vector and never through a shell, with
// optional pipes to its stdin and from its stdout, and its CPU time taken
// from wait4 when it ends.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace sv::bench {

struct ChildTimes {
    int status = -1;         // as waitpid reports it
    double cpuSeconds = 0;   // user + system of the child
    double wallSeconds = 0;  // from spawn to exit
    long maxResidentKiB = 0;  // the child's own peak resident size (VmHWM while it ran)
    bool exitedCleanly() const;
};

class ChildProcess {
  public:
    struct Options {
        bool pipeStdin = false;
        bool pipeStdout = false;
        bool quiet = false;                    // stderr to /dev/null
        std::vector<std::string> environment;  // extra NAME=value entries
    };
    // Throws std::runtime_error when the program cannot be started.
    ChildProcess(const std::vector<std::string>& argv, Options options);
    ~ChildProcess();  // terminates a child still running and reaps it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void writeLine(const std::string& line);
    // The next line of the child's stdout (without the newline); nullopt at
    // end of file or after `timeoutSeconds`.
    std::optional<std::string> readLine(double timeoutSeconds);
    void closeStdin();
    // SIGTERM to this child only.
    void terminate();
    ChildTimes wait();

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
    double startedAt_ = 0;
    std::optional<ChildTimes> reaped_;
};

// Steady seconds, for wall-clock intervals.
double nowSeconds();
// This process's CPU time (all threads).
double processCpuSeconds();
// This process's resident set, in bytes (/proc/self/statm).
std::size_t residentBytes();
// The 1-minute load average.
std::string loadAverage();
// The path of the running benchmark program.
std::string selfPath();

}  // namespace sv::bench
