// The application's own costs, measured on the real program under a private X
// server: the time from launch to its window (and to its tray icon, with a tray
// host), and, idle with no device attached (armed and not), its CPU use, its
// wake-ups (per thread too) and its memory; and its memory while it streams a
// 2388x1668 screen to the simulated device over the (fake) USB daemon. Prints
// one line per figure; --seconds N sets each idle run, --only streaming the
// streaming run alone.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device-sim/DecoderVideoSink.h"
#include "device-sim/DeviceSimulator.h"
#include "fake-usbmuxd/FakeUsbmuxd.h"
#include "platform/capture/XcbUtil.h"
#include "video/MarkedChanges.h"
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
xcb_window_t shownWindow(bool trayChild) {
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr),
                                                                   &xcb_disconnect);
    if (xcb_connection_has_error(c.get())) return false;
    std::vector<xcb_window_t> stack{xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root};
    int depth = 0;
    while (!stack.empty() && depth++ < 4000) {
        auto w = stack.back();
        stack.pop_back();
        auto* tree = xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), w), nullptr);
        if (!tree) continue;
        auto* kids = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* cls = xcb_get_property_reply(
                c.get(), xcb_get_property(c.get(), 0, kids[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64),
                nullptr);
            auto* attrs = xcb_get_window_attributes_reply(
                c.get(), xcb_get_window_attributes(c.get(), kids[i]), nullptr);
            auto* geo = xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), kids[i]), nullptr);
            std::string klass = cls ? std::string(static_cast<const char*>(xcb_get_property_value(cls)),
                                                  std::size_t(xcb_get_property_value_length(cls)))
                                    : "";
            bool ours = klass.rfind("sundervale", 0) == 0;
            bool mapped = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
            bool hit = ours && mapped &&
                       (trayChild ? (w != xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root &&
                                     geo && geo->width < 100)
                                  : (geo && geo->width == 820 && geo->height == 640));
            free(cls);
            free(attrs);
            free(geo);
            if (hit) {
                auto window = kids[i];
                free(tree);
                return window;
            }
            stack.push_back(kids[i]);
        }
        free(tree);
    }
    return XCB_NONE;
}

bool shown(bool trayChild) {
    return shownWindow(trayChild) != XCB_NONE;
}

// Closes the main window as its close button would (WM_DELETE_WINDOW).
bool closeMainWindow() {
    auto window = shownWindow(false);
    if (window == XCB_NONE) return false;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr),
                                                                   &xcb_disconnect);
    auto atom = [&](const char* name) {
        auto* reply = xcb_intern_atom_reply(
            c.get(), xcb_intern_atom(c.get(), 0, std::uint16_t(std::strlen(name)), name), nullptr);
        xcb_atom_t a = reply ? reply->atom : XCB_NONE;
        free(reply);
        return a;
    };
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window;
    e.type = atom("WM_PROTOCOLS");
    e.data.data32[0] = atom("WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c.get(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
    return true;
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
    // Of the resident size: anonymous memory (heaps, stacks), mapped files
    // (the program and its libraries, fonts), shared memory (the capture's
    // segments shared with the X server).
    long long anonKiB = 0, fileKiB = 0, shmemKiB = 0;
    // Context switches per thread id, with the thread's name.
    std::map<std::string, std::pair<std::string, long long>> threads;
};

ProcessSample sample(pid_t pid) {
    ProcessSample s;
    long ticks = sysconf(_SC_CLK_TCK);
    std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(taskDir.c_str())) {
        while (auto* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream status(taskDir + "/" + e->d_name + "/status");
            std::string line;
            auto& thread = s.threads[e->d_name];
            while (std::getline(status, line)) {
                if (line.rfind("Name:", 0) == 0) {
                    auto from = line.find_first_not_of(" \t", 5);
                    thread.first = from == std::string::npos ? "" : line.substr(from);
                }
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
    auto close = all.rfind(')');
    std::istringstream rest(all.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    if (fields.size() > 13)
        s.cpuSeconds = double(std::stoll(fields[11]) + std::stoll(fields[12])) / double(ticks);
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        auto value = [&](const char* key, long long& into) {
            auto n = std::strlen(key);
            if (line.compare(0, n, key) == 0) into = std::stoll(line.substr(n));
        };
        value("VmRSS:", s.rssKiB);
        value("RssAnon:", s.anonKiB);
        value("RssFile:", s.fileKiB);
        value("RssShmem:", s.shmemKiB);
    }
    return s;
}

std::string memoryText(const ProcessSample& s) {
    char text[160];
    std::snprintf(text, sizeof text, "resident %.1f MiB (anonymous %.1f, files %.1f, shared %.1f)",
                  double(s.rssKiB) / 1024, double(s.anonKiB) / 1024, double(s.fileKiB) / 1024,
                  double(s.shmemKiB) / 1024);
    return text;
}

// The anonymous and file-backed resident memory of each mapping, the largest first.
void printLargestMappings(pid_t pid, int count) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    struct Mapping {
        std::string name;
        long long anon = 0, rss = 0;
    };
    std::map<std::string, Mapping> byName;
    std::string line, current;
    while (std::getline(smaps, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
            std::istringstream in(line);
            std::string range, perms, offset, dev, inode, path;
            in >> range >> perms >> offset >> dev >> inode;
            std::getline(in, path);
            auto from = path.find_first_not_of(' ');
            current = from == std::string::npos ? "[anonymous]" : path.substr(from);
            byName[current].name = current;
        } else if (line.rfind("Rss:", 0) == 0) {
            byName[current].rss += std::stoll(line.substr(4));
        } else if (line.rfind("Anonymous:", 0) == 0) {
            byName[current].anon += std::stoll(line.substr(10));
        }
    }
    std::vector<Mapping> all;
    for (auto& [name, m] : byName) all.push_back(m);
    std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.rss > b.rss; });
    for (int i = 0; i < count && i < int(all.size()); ++i)
        std::printf("    %7.1f MiB resident (%.1f anonymous)  %s\n", double(all[std::size_t(i)].rss) / 1024,
                    double(all[std::size_t(i)].anon) / 1024, all[std::size_t(i)].name.c_str());
}

// CPU, wake-ups and resident size of the program left alone for `seconds`
// after start-up, with the wake-ups of each thread, the busiest first.
void idleRun(const std::string& binary, const char* label, const std::string& settings, int seconds,
             bool closeWindow = false) {
    Home home(settings);
    pid_t pid = spawn({binary});
    std::this_thread::sleep_for(std::chrono::seconds(5));  // settle after start-up
    if (closeWindow) {
        if (!closeMainWindow()) std::printf("%s: no window to close\n", label);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    auto a = sample(pid);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    auto b = sample(pid);
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%s: %.2f %% of one core, %.1f wake-ups/s (all threads), %s (%d s)\n", label,
                100.0 * (b.cpuSeconds - a.cpuSeconds) / wall, double(b.switches - a.switches) / wall,
                memoryText(b).c_str(), seconds);
    printLargestMappings(pid, 6);
    end(pid);
    // Threads that never woke are left out.
    std::vector<std::pair<double, std::string>> rates;
    for (const auto& [tid, thread] : b.threads) {
        auto before = a.threads.find(tid);
        long long woke = thread.second - (before == a.threads.end() ? 0 : before->second.second);
        if (woke > 0) rates.emplace_back(double(woke) / wall, thread.first + " (" + tid + ")");
    }
    std::sort(rates.rbegin(), rates.rend());
    for (const auto& [rate, name] : rates) std::printf("  %8.1f wake-ups/s  %s\n", rate, name.c_str());
}

// The program in a mount namespace of its own where /run is empty but for
// `usbmuxdSocket` at the USB daemon's place (/var/run/usbmuxd): it finds the
// fake daemon there, and nothing else on the machine sees it.
pid_t spawnWithUsbDaemon(const std::string& binary, const std::string& usbmuxdSocket) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    // The child: only system calls until exec.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0)
        _exit(126);
    int target = open("/run/usbmuxd", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (target < 0) _exit(126);
    close(target);
    if (mount(usbmuxdSocket.c_str(), "/run/usbmuxd", nullptr, MS_BIND, nullptr) != 0) _exit(126);
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    execve(binary.c_str(), argv, environ);
    _exit(127);
}

// Streaming: the real program finds the simulated iPad (2388x1668) behind the
// fake USB daemon, mirrors a private X screen of that size at "best" while
// another client draws 60 changes a second on it, and the device decodes
// every frame. Its memory after 10 s of streaming.
void streamingRun(const std::string& binary, int seconds) {
    sv::testing::XvfbServer xvfb(sv::testing::XvfbOptions{2388, 1668, 2388, 1668});
    if (!xvfb.running()) {
        std::printf("streaming: no private X server: %s\n", xvfb.error().c_str());
        return;
    }
    std::string error;
    auto decoder = sv::devicesim::DecoderVideoSink::create(error);
    sv::devicesim::SimulatorConfig config;
    config.transport = sv::devicesim::Transport::Usb;
    config.deviceName = "Bench iPad";
    config.screen = {2388, 1668, 2.0, "Bench iPad", true};
    config.keepVideoPayloads = false;
    config.videoSink = decoder;
    sv::devicesim::DeviceSimulator device(config);
    auto devicePort = device.start();
    sv::testing::FakeUsbmuxd usbmuxd;
    usbmuxd.setAnnounceOnListen(true);
    usbmuxd.setDevices({{1, "00008101-BENCH", "USB", "Bench iPad"}});
    usbmuxd.bridge(9000, devicePort);

    Home home(
        R"({"setup.finished":true,"presentation":"dock","updates.automatic.enabled":false,"mode":"mirror",)"
        R"("quality":"best","localCursor":true})");
    std::string previousDisplay = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    pid_t pid = spawnWithUsbDaemon(binary, usbmuxd.socketPath());
    setenv("DISPLAY", previousDisplay.c_str(), 1);

    // Changes drawn as a busy desktop draws them, 60 a second.
    std::atomic<bool> drawing{true};
    std::thread painter([&] {
        xcb_screen_t* screen = nullptr;
        auto connection = sv::x11::connect(xvfb.display(), &screen);
        if (!connection) return;
        sv::video::testing::MarkedChangePainter paint(connection.get(), screen->root, 0, 0, 2388, 1668);
        auto next = Clock::now();
        for (int n = 1; drawing; ++n) {
            paint.draw(n);
            next += std::chrono::microseconds(16'667);
            std::this_thread::sleep_until(next);
        }
    });
    auto decoded = [&] { return device.events().count(sv::devicesim::EventKind::VideoDecoded); };
    auto start = Clock::now();
    while (decoded() < 60 && Clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (decoded() < 60) {
        std::printf("streaming: the program never streamed (%zu pictures decoded)\n", decoded());
    } else {
        auto before = decoded();
        auto a = sample(pid);
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        auto b = sample(pid);
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf(
            "streaming 2388x1668 \"best\" over USB, 60 changes/s: %.0f pictures/s decoded, %.2f cores, %s "
            "(%d s)\n",
            double(decoded() - before) / wall, (b.cpuSeconds - a.cpuSeconds) / wall, memoryText(b).c_str(),
            seconds);
        printLargestMappings(pid, 8);
    }
    drawing = false;
    painter.join();
    end(pid);
    device.stop();
}

}  // namespace

int main(int argc, char** argv) {
    int idleSeconds = 30;
    std::string only;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--seconds") idleSeconds = std::max(5, std::atoi(argv[++i]));
        else if (std::string(argv[i]) == "--only")
            only = argv[++i];
    }
    std::string why;
    if (!sv::testing::XvfbServer::shared(&why)) {
        std::fprintf(stderr, "app-bench: no private X server: %s\n", why.c_str());
        return 2;
    }
    const std::string binary = SUNDERVALE_BINARY;
    if (only == "streaming") {
        streamingRun(binary, 10);
        return 0;
    }
    // Launch to window: dock presentation, finished setup, nothing to connect to.
    {
        Home home(
            R"({"presentation":"dock","setup.finished":true,"autostart":false,"updates.automatic.enabled":false})");
        std::vector<double> runs;
        for (int i = 0; i < 7; ++i)
            if (auto s = launchSeconds(binary, false)) runs.push_back(*s);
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
    const std::string armed =
        R"({"setup.finished":true,"presentation":"dock","updates.automatic.enabled":false})";
    idleRun(binary, "idle, armed, no device", armed, idleSeconds);
    // The window stays made when it is closed, and so does what it holds.
    idleRun(binary, "idle, armed, no device, window closed", armed, idleSeconds, true);
    {
        pid_t trayer = spawn({"trayer", "--edge", "top", "--align", "right"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        idleRun(binary, "idle, armed, no device, in the tray (no window made)",
                R"({"setup.finished":true,"presentation":"menuBar","updates.automatic.enabled":false})",
                idleSeconds);
        end(trayer);
    }
    idleRun(
        binary, "idle, not armed",
        R"({"setup.finished":true,"presentation":"dock","updates.automatic.enabled":false,"autostart":false})",
        idleSeconds);
    streamingRun(binary, 10);
    return 0;
}
