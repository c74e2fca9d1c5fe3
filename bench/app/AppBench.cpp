// The application's own costs, measured on the real program under a private X
// server: the time from launch to its window (and to its tray icon, with a tray
// host), and, idle with no device attached (armed and not), its CPU use, its
// wake-ups (per thread too) and its resident size. Prints one line per figure;
// --seconds N sets each idle run.

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xvfb/XvfbServer.h"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Looks args[0] up through PATH and hands on this process's environment and standard streams. args
// must not be empty. The pointers in argv lead into the by-value strings, which live until
// posix_spawnp has returned. Gives -1 on failure, a value end() ignores.
pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// The guard matters because kill takes 0 as the caller's process group and -1 as every process it
// may signal. waitpid blocks until the child is gone, so the next launch does not overlap this
// one.
void end(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// A mapped top-level "Sundervale" window of the main window's size; with
// `trayChild`, any window of ours inside the tray host (the embedded icon).
bool shown(bool trayChild) {
    // A null name makes xcb take the server from DISPLAY. xcb_connect returns a connection object
    // even when it fails, hence the separate error check; the deleter disconnects on each return
    // path.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr),
                                                                   &xcb_disconnect);
    if (xcb_connection_has_error(c.get())) return false;
    // Depth-first search from the root, since a window manager or tray host may have put the
    // window inside one of its own.
    std::vector<xcb_window_t> stack{xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root};
    int depth = 0;
    // depth counts windows taken from the stack, not nesting, so the search gives up after 4000 of
    // them.
    while (!stack.empty() && depth++ < 4000) {
        auto w = stack.back();
        stack.pop_back();
        auto* tree = xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), w), nullptr);
        // A window can vanish between being listed and being queried; the null reply then just
        // drops it from the search.
        if (!tree) continue;
        auto* kids = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* cls = xcb_get_property_reply(
                c.get(), xcb_get_property(c.get(), 0, kids[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64),
                nullptr);
            auto* attrs = xcb_get_window_attributes_reply(
                c.get(), xcb_get_window_attributes(c.get(), kids[i]), nullptr);
            auto* geo = xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), kids[i]), nullptr);
            // WM_CLASS holds the instance name, a zero byte and the class name, so the prefix test
            // below looks at the instance name, and case counts.
            std::string klass = cls ? std::string(static_cast<const char*>(xcb_get_property_value(cls)),
                                                  std::size_t(xcb_get_property_value_length(cls)))
                                    : "";
            bool ours = klass.rfind("sundervale", 0) == 0;
            bool mapped = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
            // The tray case wants a window narrower than 100 pixels whose parent is not the root.
            // The other case needs exactly 820 by 640, so a new start size for the main window has
            // to be entered here too, or each launch runs into the timeout.
            bool hit = ours && mapped &&
                       (trayChild ? (w != xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root &&
                                     geo && geo->width < 100)
                                  : (geo && geo->width == 820 && geo->height == 640));
            free(cls);
            free(attrs);
            free(geo);
            if (hit) {
                free(tree);
                return true;
            }
            stack.push_back(kids[i]);
        }
        free(tree);
    }
    return false;
}

// A throwaway set of XDG directories holding the given settings. Children see it because spawn
// passes environ on; the variables stay set after destruction. The path depends on the process id
// alone, so two instances must not be alive at once.
struct Home {
    fs::path root;
    explicit Home(const std::string& settings) {
        root = fs::temp_directory_path() / ("sv-app-bench-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "config/sundervale");
        fs::create_directories(root / "data");
        fs::create_directories(root / "runtime");
        // The XDG rules ask for a runtime directory open to its owner alone, mode 0700.
        fs::permissions(root / "runtime", fs::perms::owner_all);
        // The temporary stream closes at the end of this statement, so the settings are written
        // out before a program is started.
        std::ofstream(root / "config/sundervale/settings.json") << settings;
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ~Home() { fs::remove_all(root); }
};

// The clock starts before the spawn, so process creation counts. The 2 ms pause plus one search
// bounds how late the window is noticed. Returns nothing if it is not seen within 30 seconds; the
// program is ended either way.
std::optional<double> launchSeconds(const std::string& binary, bool tray) {
    auto start = Clock::now();
    pid_t pid = spawn({binary});
    std::optional<double> result;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        if (shown(tray)) {
            result = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    end(pid);
    return result;
}

struct ProcessSample {
    double cpuSeconds = 0;
    long long switches = 0;  // context switches of every thread
    long long rssKiB = 0;
    // Context switches per thread id, with the thread's name.
    std::map<std::string, std::pair<std::string, long long>> threads;
};

// CPU time and switches are running totals since the process began, so idleRun subtracts two
// samples; the resident size is a momentary value and is used as it is.
ProcessSample sample(pid_t pid) {
    ProcessSample s;
    long ticks = sysconf(_SC_CLK_TCK);
    std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(taskDir.c_str())) {
        while (auto* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream status(taskDir + "/" + e->d_name + "/status");
            std::string line;
            // Keyed by thread id rather than name, because several threads may share a name.
            auto& thread = s.threads[e->d_name];
            while (std::getline(status, line)) {
                if (line.rfind("Name:", 0) == 0) {
                    auto from = line.find_first_not_of(" \t", 5);
                    thread.first = from == std::string::npos ? "" : line.substr(from);
                }
                // Both kinds are added: giving up the CPU voluntarily and being preempted each
                // count as one switch.
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                    line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                    auto n = std::stoll(line.substr(line.find(':') + 1));
                    s.switches += n;
                    thread.second += n;
                }
            }
        }
        closedir(d);
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself contain spaces or parentheses, so the
    // split starts after the last closing one.
    auto close = all.rfind(')');
    std::istringstream rest(all.substr(close + 2));
    std::vector<std::string> fields;
    // With the process id and name cut off, fields[0] is the state, field 3 of the stat line.
    // Fields 14 and 15, user and system time in clock ticks, are therefore fields[11] and
    // fields[12].
    for (std::string f; rest >> f;) fields.push_back(f);
    if (fields.size() > 13)
        s.cpuSeconds = double(std::stoll(fields[11]) + std::stoll(fields[12])) / double(ticks);
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) s.rssKiB = std::stoll(line.substr(6));
    return s;
}

// CPU, wake-ups and resident size of the program left alone for `seconds`
// after start-up, with the wake-ups of each thread, the busiest first.
void idleRun(const std::string& binary, const char* label, const std::string& settings, int seconds) {
    Home home(settings);
    pid_t pid = spawn({binary});
    std::this_thread::sleep_for(std::chrono::seconds(5));  // settle after start-up
    auto a = sample(pid);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    auto b = sample(pid);
    // Measured rather than taken from seconds, since the sleep may overrun and the sampling takes
    // time too.
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    end(pid);
    // CPU time of 0.45 s over a wall time of 30 s prints as 1.50 %. Several busy threads together
    // can pass 100 %.
    std::printf("%s: %.2f %% of one core, %.1f wake-ups/s (all threads), resident %.1f MiB (%d s)\n", label,
                100.0 * (b.cpuSeconds - a.cpuSeconds) / wall, double(b.switches - a.switches) / wall,
                double(b.rssKiB) / 1024.0, seconds);
    // Threads that never woke are left out.
    std::vector<std::pair<double, std::string>> rates;
    for (const auto& [tid, thread] : b.threads) {
        auto before = a.threads.find(tid);
        // A thread missing from the first sample started in between, so its whole count belongs to
        // the interval. A thread going from 600 to 900 in 30 s shows 10.0 wake-ups/s.
        long long woke = thread.second - (before == a.threads.end() ? 0 : before->second.second);
        if (woke > 0) rates.emplace_back(double(woke) / wall, thread.first + " (" + tid + ")");
    }
    // Sorting through reverse iterators leaves the highest rate first.
    std::sort(rates.rbegin(), rates.rend());
    for (const auto& [rate, name] : rates) std::printf("  %8.1f wake-ups/s  %s\n", rate, name.c_str());
}

}  // namespace

// Returns 2 when there is no X server to measure on. A launch that is not seen in time is reported
// in the output and does not change the exit code.
int main(int argc, char** argv) {
    int idleSeconds = 30;
    // The bound i + 1 < argc means --seconds as the last argument is ignored. Values below 5, and
    // text that atoi reads as 0, become 5.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--seconds") idleSeconds = std::max(5, std::atoi(argv[++i]));
    std::string why;
    if (!sv::testing::XvfbServer::shared(&why)) {
        std::fprintf(stderr, "app-bench: no private X server: %s\n", why.c_str());
        return 2;
    }
    const std::string binary = SUNDERVALE_BINARY;

    // Launch to window: dock presentation, finished setup, nothing to connect to.
    {
        // One Home serves all seven runs, so later launches find whatever the earlier ones stored
        // there.
        Home home(
            R"({"presentation":"dock","setup.finished":true,"autostart":false,"updates.automatic.enabled":false})");
        std::vector<double> runs;
        for (int i = 0; i < 7; ++i)
            if (auto s = launchSeconds(binary, false)) runs.push_back(*s);
        // The median is the element at size / 2: index 3 of seven runs, or the upper middle one,
        // index 2, if four succeeded. Runs that timed out are left out of the figures.
        std::sort(runs.begin(), runs.end());
        if (runs.empty()) {
            std::printf("launch to window: never shown\n");
        } else {
            std::printf("launch to window: median %.3f s, best %.3f s, worst %.3f s (%zu runs; goal < 1 s)\n",
                        runs[runs.size() / 2], runs.front(), runs.back(), runs.size());
        }
    }
    // Launch to tray icon: menu-bar presentation with trayer as the host.
    {
        Home home(R"({"setup.finished":true,"autostart":false,"updates.automatic.enabled":false})");
        // The tray host has to be up before the first launch, as the icon is looked for inside
        // another window; the half second gives it time to start.
        pid_t trayer = spawn({"trayer", "--edge", "top", "--align", "right"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<double> runs;
        for (int i = 0; i < 7; ++i)
            if (auto s = launchSeconds(binary, true)) runs.push_back(*s);
        end(trayer);
        std::sort(runs.begin(), runs.end());
        if (runs.empty()) {
            std::printf("launch to tray icon: never embedded\n");
        } else {
            std::printf(
                "launch to tray icon: median %.3f s, best %.3f s, worst %.3f s (%zu runs; goal < 1 s)\n",
                runs[runs.size() / 2], runs.front(), runs.back(), runs.size());
        }
    }
    // Idle with no device: armed (autostart), no USB daemon, no Bonjour, so the
    // controller waits and retries; and disarmed, for what the waiting session
    // costs. Update checks stay off: no traffic leaves the machine.
    idleRun(binary, "idle, armed, no device",
            R"({"setup.finished":true,"presentation":"dock","updates.automatic.enabled":false})",
            idleSeconds);
    idleRun(
        binary, "idle, not armed",
        R"({"setup.finished":true,"presentation":"dock","updates.automatic.enabled":false,"autostart":false})",
        idleSeconds);
    return 0;
}
