// Linked into every program of the ThreadSanitizer build. It leaves out a
// report only when each of its accesses is a C-library call that a library
// built without ThreadSanitizer made itself: GLib's D-Bus worker freeing what
// GLib allocated on the main thread, Qt's X event thread reading into memory
// the GUI thread frees. Those libraries hand memory between their threads
// under locks and atomics ThreadSanitizer cannot see, and most of their frames
// have no name, so a suppression would have to name the whole library, and
// every stack on a library's thread ends in a frame of that library: a race
// of our own code there would be hidden too. Here a report with any access
// made by our code, on whatever thread and under whatever frames, is kept.
//
// ThreadSanitizer asks __tsan::OnReport, a weak hook of its runtime, about
// every report once its suppressions are matched.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
int __tsan_get_report_data(void* report, const char** description, int* count, int* stack_count,
                           int* mop_count, int* loc_count, int* mutex_count, int* thread_count,
                           int* unique_tid_count, void** sleep_trace, std::uintptr_t trace_size);
int __tsan_get_report_mop(void* report, std::uintptr_t idx, int* tid, void** addr, int* size, int* write,
                          int* atomic, void** trace, std::uintptr_t trace_size);
}

namespace {

const void* moduleOf(const void* pc) {
    Dl_info info{};
    return dladdr(pc, &info) ? info.dli_fbase : nullptr;
}

bool inSanitizer(const void* pc) {
    Dl_info info{};
    return dladdr(pc, &info) && info.dli_fname && std::strstr(info.dli_fname, "libtsan");
}

// Whether access `index` was made by a library: its first frame past the
// sanitizer's own (the intercepted call) lies outside this program.
bool madeByALibrary(void* report, int index) {
    constexpr std::uintptr_t depth = 16;
    void* trace[depth] = {};
    int tid = 0, size = 0, write = 0, atomic = 0;
    void* address = nullptr;
    if (!__tsan_get_report_mop(report, std::uintptr_t(index), &tid, &address, &size, &write, &atomic, trace,
                               depth))
        return false;
    std::uintptr_t i = 0;
    while (i < depth && trace[i] && inSanitizer(trace[i])) ++i;
    if (i == depth || !trace[i]) return false;  // no frame to judge by: keep the report
    return moduleOf(trace[i]) != moduleOf(reinterpret_cast<const void*>(&madeByALibrary));
}

std::atomic<int> leftOut{0};

// With print_suppressions=1, says at exit how many reports were left out.
struct Tally {
    ~Tally() {
        const char* options = std::getenv("TSAN_OPTIONS");
        int n = leftOut.load();
        if (n > 0 && options && std::strstr(options, "print_suppressions=1"))
            std::fprintf(stderr, "ThreadSanitizer: left out %d reports of libraries' own accesses (pid=%d)\n",
                         n, int(getpid()));
    }
} tally;

}  // namespace

namespace __tsan {
struct ReportDesc;

bool OnReport(const ReportDesc* rep, bool suppressed) {
    if (suppressed) return true;
    void* report = const_cast<ReportDesc*>(rep);
    const char* description = nullptr;
    int count = 0, stacks = 0, accesses = 0, locations = 0, mutexes = 0, threads = 0, tids = 0;
    void* sleep = nullptr;
    if (!__tsan_get_report_data(report, &description, &count, &stacks, &accesses, &locations, &mutexes,
                                &threads, &tids, &sleep, 1))
        return false;
    if (accesses == 0) return false;  // lock order, leaks and the like are judged by the file alone
    for (int i = 0; i < accesses; ++i)
        if (!madeByALibrary(report, i)) return false;
    ++leftOut;
    return true;
}

}  // namespace __tsan
