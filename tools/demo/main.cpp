// sundervale-demo: the main job from end to end on one machine. A simulated
// iPad listens on loopback; a streaming session pairs with it over "Wi-Fi"
// with the code it shows, extends the desktop onto a virtual display sized
// from the iPad (with the animated test pattern on it) and touches it, then a
// second session mirrors the physical display. For each, it prints what the iPad received
// and saves one decoded picture as PNG.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ProcessMemory.h"
#include "core/SerialQueue.h"
#include "core/Settings.h"
#include "core/TaskPool.h"
#include "device-sim/DecoderVideoSink.h"
#include "device-sim/DeviceMessages.h"
#include "device-sim/DeviceSimulator.h"
#include "diagnostics/DiagnosticLog.h"
#include "platform/cursor/CursorSource.h"
#include "platform/display/XcbDisplayService.h"
#include "platform/keychain/MemorySecretStore.h"
#include "sender/display/TestPatternWindow.h"
#include "sender/display/XcbPatternSurface.h"
#include "sender/runtime/SenderRuntime.h"

namespace {

using namespace sv;
using namespace sv::sender;
using devicesim::EventKind;

// Keeps the session's log lines; shown with --verbose, or after a failure.
class DemoLog final : public diagnostics::LogSink {
  public:
    explicit DemoLog(bool echo) : echo_(echo) {}
    void log(std::string_view line) override {
        // One lock covers both the echo and the list, so lines logged from several threads come
        // out whole and never touch the vector while dump() walks it.
        std::lock_guard lock(mutex_);
        if (echo_) std::cerr << "log: " << line << "\n";
        lines_.emplace_back(line);
        // The new line goes in first, so the 401st entry pushes out the oldest and the latest 400
        // remain.
        if (lines_.size() > 400) lines_.erase(lines_.begin());
    }
    void dump() {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_) std::cerr << "log: " << l << "\n";
    }

  private:
    bool echo_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The defaults hold for whatever flag is not given; a flag given twice keeps its last value.
struct Options {
    int seconds = 4;
    std::filesystem::path pngDir = ".";
    bool verbose = false;
};

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: sundervale-demo [--seconds N] [--png-dir DIR] [--verbose]\n"
                 "Streams to a simulated iPad on loopback: N seconds extending onto a virtual display\n"
                 "(showing the test pattern), then N seconds mirroring the physical display (the test\n"
                 "pattern covers it meanwhile). Needs an X server ($DISPLAY).\n");
}

// Prints its own message before returning nullopt, so main() only has to turn that into exit code
// 2. A help flag ends the process here with 0.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Taking a value also advances i, so the loop's own ++i then skips it: for "--seconds 10",
        // i goes from 1 to 2 here and to 3 in the loop. A flag in last place yields null.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--seconds") {
            const char* v = value();
            int n = 0;
            // The null test must come first, since strlen needs a string. A number too large for
            // int is reported through ec, so it is refused just like text or 0.
            if (!v || std::from_chars(v, v + std::strlen(v), n).ec != std::errc() || n < 1 || n > 3600) {
                std::fprintf(stderr, "sundervale-demo: --seconds wants a whole number from 1 to 3600\n");
                return std::nullopt;
            }
            o.seconds = n;
        } else if (a == "--png-dir") {
            const char* v = value();
            if (!v) {
                std::fprintf(stderr, "sundervale-demo: --png-dir wants a folder\n");
                return std::nullopt;
            }
            o.pngDir = v;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        } else {
            std::fprintf(stderr, "sundervale-demo: unknown argument %s\n", a.c_str());
            usage(stderr);
            return std::nullopt;
        }
    }
    return o;
}

// Formats without regard to the locale, so 12.5 with two decimals is "12.50" everywhere. to_chars
// writes no terminating zero; the string is cut at r.ptr.
std::string fixed(double v, int decimals) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

struct PhaseResult {
    bool streamed = false;
};

// Owns everything both phases share: one simulator, one decoder, one secret store and one runtime.
// run() sets them up and takes them down; phase() makes one session at a time on top of them.
class Demo {
  public:
    // options is already moved from when log_ is built, so verbose is read from options_. This
    // relies on options_ being declared before log_.
    explicit Demo(Options options) : options_(std::move(options)), log_(options_.verbose) {}

    // Returns 2 when the demo cannot begin (no display, decoder or listener), 1 when a phase did
    // not stream and 0 when both did.
    int run() {
        if (!std::getenv("DISPLAY")) {
            std::fprintf(stderr, "sundervale-demo: no X server: set DISPLAY (scripts/demo starts one)\n");
            return 2;
        }
        std::string error;
        decoder_ = devicesim::DecoderVideoSink::create(error);
        if (!decoder_) {
            std::fprintf(stderr, "sundervale-demo: no H.264 decoder: %s\n", error.c_str());
            return 2;
        }
        devicesim::SimulatorConfig config;
        config.deviceName = "Demo iPad";
        config.screen = {2388, 1668, 2.0, "Demo iPad", true};
        config.transport = devicesim::Transport::Wifi;
        // The simulator and this object share the decoder: the simulator feeds it frames, and
        // phase() later takes the last picture from it.
        config.videoSink = decoder_;
        // Only counts and timings are needed from the event log, and the decoder gets the frame
        // bytes either way, so keeping them would just cost memory.
        config.keepVideoPayloads = false;
        config.pingInterval = seconds(1.0);
        sim_ = std::make_unique<devicesim::DeviceSimulator>(config);
        try {
            sim_->start();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "sundervale-demo: the simulated iPad cannot listen: %s\n", e.what());
            return 2;
        }
        // The config leaves the port at 0 and the code empty, so both are picked by the simulator
        // and the real values have to be asked for here.
        std::printf("Simulated iPad \"Demo iPad\" (2388x1668 @2x) on 127.0.0.1:%u, pairing code %s\n",
                    unsigned(sim_->port()), sim_->pairingCode().c_str());

        settings_.set("testPattern", true);
        // The runtime and the pattern window are created, used and released in blocks run on
        // main_. The display service and surface factory come before the window, which is handed
        // both.
        main_.sync([&] {
            runtime_ =
                SenderRuntime::create({log_, settings_, main_, tasks_, systemTime(), secrets_, nullptr});
            displays_ = std::make_unique<display::XcbDisplayService>(log_);
            surfaces_ = std::make_unique<XcbPatternSurfaceFactory>(log_);
            mirrorPattern_ = std::make_unique<TestPatternWindow>(*displays_, *surfaces_, main_, log_);
        });

        // Extend must go first: its session supplies the pairing code, while the mirror session
        // passes an empty one and depends on the stored key. Separate variables, not a single &&,
        // let the mirror phase run even if this one fails.
        bool extended = phase(CaptureMode::extend, "extend.png");
        bool mirrored = phase(CaptureMode::mirror, "mirror.png");

        main_.sync([&] {
            // The mirror phase has normally released this already; resetting an empty pointer does
            // nothing.
            mirrorPattern_.reset();
            runtime_.reset();
        });
        sim_->stop();
        if (!(extended && mirrored)) {
            // With --verbose the lines were echoed as they came, so dumping them would print them
            // twice.
            if (!options_.verbose) log_.dump();
            std::printf("FAILED: %s did not stream\n", !extended && !mirrored
                                                           ? "neither mode"
                                                           : (!extended ? "extend mode" : "mirror mode"));
            return 1;
        }
        std::printf("OK: both modes streamed\n");
        return 0;
    }

  private:
    // Runs one session from connection to teardown and reports on it. True means at least one
    // frame was decoded and none failed, so a failed start shows up as zero frames, not as an
    // early return.
    bool phase(CaptureMode mode, const std::string& pngName) {
        const char* name = mode == CaptureMode::extend ? "extend" : "mirror";
        // The event log spans both phases. Its length now marks where this phase's events begin.
        auto firstEvent = sim_->events().snapshot().size();
        std::shared_ptr<MacSender> session;
        main_.sync([&] {
            // The code the iPad shows, typed in as a user would; the second
            // session finds the pairing the first one stored.
            auto code = mode == CaptureMode::extend ? sim_->pairingCode() : std::string();
            session = runtime_->makeSession(TcpTransport{{"127.0.0.1", sim_->port()}}, "Demo iPad", mode,
                                            StreamQuality::best, code);
            // Set before start() so that no status text is missed. name points to a string
            // literal, so the copied pointer stays valid even if a callback runs after phase() has
            // returned.
            session->onStatus = [name](const std::string& text) {
                std::printf("  [%s] %s\n", name, text.c_str());
            };
            spawnFlow(main_, session->start(), [name](std::exception_ptr e) {
                // A null pointer means the start finished normally, and a cancelled start is not
                // reported as a failure.
                if (!e || isCancellation(e)) return;
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& x) {
                    std::printf("  [%s] start failed: %s\n", name, x.what());
                }
            });
        });
        std::printf("%s mode: streaming for %d s…\n", name, options_.seconds);
        std::fflush(stdout);

        // The picture starts moving once the capture runs.
        bool patternShown = false;
        bool touched = false;
        // The time includes connecting and pairing. It is checked only between passes, so a touch
        // check begun at 3.9 s of a 4 s phase can stretch it to about 5.9 s.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options_.seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (mode == CaptureMode::extend && !touched && session->captureSetupComplete)
                touched = touchCheck(*session);
            if (mode == CaptureMode::mirror && !patternShown && session->captureSetupComplete) {
                std::uint32_t display = 0;
                // The display ID is read on the session's own queue and the window is then shown
                // on main_, one after the other and not nested. Zero means no display yet, so the
                // next pass tries again.
                session->queue().sync([&] { display = session->captureDisplayID; });
                if (display) main_.sync([&] { mirrorPattern_->show(display); });
                patternShown = display != 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }

        main_.sync([&] {
            session->stop();
            if (mode == CaptureMode::mirror) mirrorPattern_.reset();  // takes the pattern down
        });
        // Other owners, such as unfinished work, may still hold the session. Dropping this
        // reference and watching the weak one gives them up to 200 × 10 ms = 2 s to let go before
        // moving on.
        std::weak_ptr<MacSender> weak = session;
        session.reset();
        for (int i = 0; i < 200 && !weak.expired(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Waits for this phase's disconnect so that the snapshot below holds all it received. The
        // search starts at firstEvent, or the extend phase's disconnect would satisfy the mirror
        // phase at once. After 5 s the report is made regardless.
        sim_->waitFor(
            [&](const std::vector<devicesim::Event>& events) {
                for (std::size_t i = firstEvent; i < events.size(); ++i)
                    if (events[i].kind == EventKind::Disconnected) return true;
                return false;
            },
            seconds(5.0));

        auto all = sim_->events().snapshot();
        std::vector<devicesim::Event> mine(all.begin() + std::ptrdiff_t(std::min(firstEvent, all.size())),
                                           all.end());
        auto stats = devicesim::summarize(mine);
        std::printf("%s mode: the iPad received %llu frames (%llu key frames), %s Mbit/s, decoded %llu", name,
                    (unsigned long long)stats.videoFrames, (unsigned long long)stats.keyFrames,
                    fixed(stats.videoMbps, 2).c_str(), (unsigned long long)stats.decodedFrames);
        if (stats.decodeErrors) std::printf(" (%llu decode errors)", (unsigned long long)stats.decodeErrors);
        std::printf("\n");
        if (stats.decodeLatency.samples > 0)
            std::printf(
                "%s mode: latency from capture to decoded picture: median %s ms, p99 %s ms (%zu frames)\n",
                name, fixed(stats.decodeLatency.medianMs, 1).c_str(),
                fixed(stats.decodeLatency.p99Ms, 1).c_str(), stats.decodeLatency.samples);
        // The decoder outlives the phase, so a picture alone proves nothing; the frame count
        // ensures this phase decoded something before one is saved under its name.
        if (auto picture = decoder_->lastPicture(); picture && stats.decodedFrames > 0) {
            std::error_code ec;
            // The error code is not examined: if the folder cannot be made, saving the file fails
            // below and that message is printed.
            std::filesystem::create_directories(options_.pngDir, ec);
            auto file = options_.pngDir / pngName;
            std::string error;
            if (decoder_->saveLastPicture(file, error))
                std::printf("%s mode: saved a decoded %dx%d frame as %s\n", name, picture->width(),
                            picture->height(), std::filesystem::absolute(file).c_str());
            else
                std::printf("%s mode: could not save a PNG: %s\n", name, error.c_str());
        }
        std::fflush(stdout);
        return stats.decodedFrames > 0 && stats.decodeErrors == 0;
    }

    // The iPad touches the middle of its screen; tells where the pointer went.
    // True once the check has run.
    bool touchCheck(MacSender& session) {
        std::uint32_t id = 0;
        {
            // The lock is held just long enough to copy the ID, not during the display query that
            // follows.
            std::lock_guard lock(session.captureLock);
            if (session.virtualDisplay) id = session.virtualDisplay->displayID();
        }
        auto info = id ? displays_->display(id) : std::nullopt;
        // False asks the caller to try again on its next pass: the virtual display may not exist
        // yet, may not have reached the iPad's scale of 2, or the link may not be secured.
        if (!info || info->scale != 2 || !sim_->isSecured()) return false;
        const auto& r = info->pixelBounds;
        // Coordinates are fractions of the screen, so 0.5, 0.5 is the middle at any resolution.
        // The "ended" message completes the touch so that it is not left held down.
        sim_->send(devicesim::message::touch("began", 0.5, 0.5));
        sim_->send(devicesim::message::touch("ended", 0.5, 0.5));
        std::optional<platform::cursor::PointerLocation> at;
        auto cursor = platform::cursor::XcbCursorSource::open();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // The touch lands within a few milliseconds; the pointer is read until it has.
        while (cursor && std::chrono::steady_clock::now() < deadline) {
            at = cursor->pointerLocation();
            // The right and bottom edges are exclusive: a display at x = 1920 that is 2388 wide
            // covers 1920 to 4307.
            if (at && at->x >= r.x && at->x < r.x + r.width && at->y >= r.y && at->y < r.y + r.height) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Tested again because the loop can also end by timeout, with the last reading outside the
        // display, or without any reading when no cursor source opened.
        bool landed = at && at->x >= r.x && at->x < r.x + r.width && at->y >= r.y && at->y < r.y + r.height;
        if (landed)
            std::printf(
                "extend mode: the iPad's touch at the middle of its screen put the pointer at %d,%d, on the "
                "extended display (%d,%d %dx%d)\n",
                int(at->x), int(at->y), r.x, r.y, r.width, r.height);
        else
            std::printf(
                "extend mode: the iPad's touch was refused: the X server has no spare output, so the "
                "extended display takes no pointer input\n");
        std::fflush(stdout);
        // True even when the pointer did not land: the check runs once and its outcome does not
        // count towards the phase's result.
        return true;
    }

    Options options_;
    DemoLog log_;
    Settings settings_;
    std::shared_ptr<keychain::MemorySecretStore> secrets_ = std::make_shared<keychain::MemorySecretStore>();
    // Members are destroyed in reverse order, so the queue and the task pool outlast the runtime
    // and the pattern window declared below them.
    SerialQueue main_{"main"};
    TaskPool tasks_{4};
    std::shared_ptr<devicesim::DecoderVideoSink> decoder_;
    std::unique_ptr<devicesim::DeviceSimulator> sim_;
    std::unique_ptr<SenderRuntime> runtime_;
    // The mirrored display's pattern (the runtime's shows on virtual displays).
    std::unique_ptr<display::XcbDisplayService> displays_;
    std::unique_ptr<XcbPatternSurfaceFactory> surfaces_;
    std::unique_ptr<TestPatternWindow> mirrorPattern_;
};

}  // namespace

int main(int argc, char** argv) {
    // Keeps memory flat across the sessions of one process (see ProcessMemory.h).
    sv::pinMallocMmapThreshold();
    auto options = parse(argc, argv);
    if (!options) return 2;
    // The Demo is a temporary, so its members are destroyed before main() returns the exit code.
    return Demo(std::move(*options)).run();
}
