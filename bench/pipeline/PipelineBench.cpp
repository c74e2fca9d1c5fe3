// The whole per-frame path of a streaming session, measured on a private Xvfb
// against the simulated device, and side by side with Debian's ffmpeg grabbing
// the same X screen with x11grab and encoding with libx264 zerolatency.
//
//   build/dev/bench/pipeline/bench_pipeline              (all of it, ~3 min)
//   build/dev/bench/pipeline/bench_pipeline stream       CPU, latency and frame rate
//   build/dev/bench/pipeline/bench_pipeline memory       resident size over 10,000 frames
//   build/dev/bench/pipeline/bench_pipeline rate         bit rate at 30, 60 and 120 changes a second
//   options: --seconds S (window per case, default 10), --frames N (memory,
//   default 10000), --size WxH and --quality best|fast (one case; for memory
//   the size and quality streamed, default 1920x1080 best),
//   --glibc-malloc-defaults (leave glibc's adjusting mmap threshold alone;
//   the sender pins it, see core/ProcessMemory.h), --verbose
// Exit status 3: a goal was missed (the lines ending in MISSED say which);
// 77: no private X server could start.
//
// Three processes besides Xvfb: the animator draws a changing picture every
// 1/60 s, the device decodes what it receives, and this process is the
// sender, so its CPU time and resident size are the sender's alone.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "Animator.h"
#include "ChildProcess.h"
#include "DeviceRole.h"
#include "MacSide.h"
#include "core/ProcessMemory.h"
#include "xvfb/XvfbServer.h"

using namespace sv;
using namespace sv::bench;

namespace {

struct Options {
    std::string mode = "all";
    double seconds = 10;
    long frames = 10'000;
    int onlyWidth = 0, onlyHeight = 0;
    std::string onlyQuality;
    bool verbose = false;
    bool pinMmapThreshold = true;
};

// No private X server can run here: the run is skipped, not failed.
struct NoXServer : std::runtime_error {
    using std::runtime_error::runtime_error;
};

testing::XvfbServer& checked(testing::XvfbServer& xvfb) {
    if (!xvfb.running() || !xvfb.error().empty()) throw NoXServer("no private X server: " + xvfb.error());
    return xvfb;
}

struct Case {
    int width, height;
    sender::StreamQuality quality;
};

const char* name(sender::StreamQuality q) {
    return q == sender::StreamQuality::best       ? "best"
           : q == sender::StreamQuality::balanced ? "balanced"
                                                  : "fast";
}

std::map<std::string, std::string> parseReport(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::istringstream in(line);
    std::string token;
    while (in >> token) {
        auto eq = token.find('=');
        if (eq != std::string::npos) fields[token.substr(0, eq)] = token.substr(eq + 1);
    }
    return fields;
}

double number(const std::map<std::string, std::string>& fields, const std::string& key) {
    auto it = fields.find(key);
    return it == fields.end() ? 0.0 : std::atof(it->second.c_str());
}

// A child in one of this program's roles.
std::unique_ptr<ChildProcess> spawnRole(const std::vector<std::string>& args, bool verbose) {
    std::vector<std::string> argv = {selfPath(), "--role"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess::Options o;
    o.pipeStdin = true;
    o.pipeStdout = true;
    o.quiet = !verbose;
    return std::make_unique<ChildProcess>(argv, o);
}

std::string expectLine(ChildProcess& child, const std::string& prefix, double timeout) {
    double deadline = nowSeconds() + timeout;
    while (nowSeconds() < deadline) {
        auto line = child.readLine(deadline - nowSeconds());
        if (!line) break;
        if (line->rfind(prefix, 0) == 0) return *line;
    }
    throw std::runtime_error("no \"" + prefix + "\" from a child process");
}

class Animation {
  public:
    Animation(const std::string& display, int w, int h, double fps, bool verbose,
              const std::string& content = "screen")
        : child_(spawnRole(
              {"animate", display, std::to_string(w), std::to_string(h), std::to_string(fps), content},
              verbose)) {
        expectLine(*child_, "ready", 120);
    }
    // Frames drawn per second over the animator's life.
    double finish() {
        child_->closeStdin();
        auto line = expectLine(*child_, "drawn", 30);
        child_->wait();
        long frames = 0;
        double seconds = 0;
        std::sscanf(line.c_str(), "drawn %ld %lf", &frames, &seconds);
        return seconds > 0 ? double(frames) / seconds : 0;
    }

  private:
    std::unique_ptr<ChildProcess> child_;
};

class Device {
  public:
    Device(int w, int h, bool verbose)
        : child_(spawnRole({"device", std::to_string(w), std::to_string(h)}, verbose)) {
        auto line = expectLine(*child_, "port ", 30);
        port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
    }
    std::uint16_t port() const { return port_; }
    void mark() {
        child_->writeLine("mark");
        expectLine(*child_, "ok", 30);
    }
    std::map<std::string, std::string> report() {
        child_->writeLine("report");
        return parseReport(expectLine(*child_, "report", 30));
    }
    ~Device() {
        child_->closeStdin();
        child_->wait();
    }

  private:
    std::unique_ptr<ChildProcess> child_;
    std::uint16_t port_ = 0;
};

struct FfmpegFigures {
    double cpuMsPerFrame = 0;
    double fps = 0;
    bool ok = false;
};

// `threads` 0 leaves libx264's own choice.
std::vector<std::string> ffmpegArgs(const std::string& display, int w, int h, int outW, int outH,
                                    long bitRate, long frames, int threads) {
    std::vector<std::string> a = {"ffmpeg",
                                  "-hide_banner",
                                  "-loglevel",
                                  "error",
                                  "-nostdin",
                                  "-f",
                                  "x11grab",
                                  "-draw_mouse",
                                  "0",
                                  "-framerate",
                                  "60",
                                  "-video_size",
                                  std::to_string(w) + "x" + std::to_string(h),
                                  "-i",
                                  display + "+0,0"};
    if (outW != w || outH != h) {
        a.push_back("-vf");
        a.push_back("scale=" + std::to_string(outW) + ":" + std::to_string(outH) + ":flags=bilinear");
    }
    for (std::string s : {"-c:v", "libx264", "-preset", "superfast", "-tune", "zerolatency", "-b:v"})
        a.push_back(s);
    a.push_back(std::to_string(bitRate));
    if (threads > 0) {
        a.push_back("-threads");
        a.push_back(std::to_string(threads));
    }
    for (std::string s : {"-bf", "0", "-g", "3600", "-frames:v"}) a.push_back(s);
    a.push_back(std::to_string(frames));
    for (std::string s : {"-f", "null", "-"}) a.push_back(s);
    return a;
}

// ffmpeg's start-up (a one-frame run) is subtracted from a run of `frames` more.
FfmpegFigures runFfmpeg(const std::string& display, int w, int h, int outW, int outH, long bitRate,
                        long frames, int threads, bool verbose) {
    ChildProcess::Options o;
    o.quiet = !verbose;
    FfmpegFigures f;
    ChildProcess shortRun(ffmpegArgs(display, w, h, outW, outH, bitRate, 1, threads), o);
    auto startUp = shortRun.wait();
    ChildProcess longRun(ffmpegArgs(display, w, h, outW, outH, bitRate, frames + 1, threads), o);
    auto full = longRun.wait();
    if (!startUp.exitedCleanly() || !full.exitedCleanly()) return f;
    f.cpuMsPerFrame = (full.cpuSeconds - startUp.cpuSeconds) * 1000 / double(frames);
    f.fps = double(frames) / (full.wallSeconds - startUp.wallSeconds);
    f.ok = true;
    return f;
}

void printf1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printf1(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string fixed(double v, int digits) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, v);
    return buffer;
}

// True when every goal of the cases run was met.
bool runStream(const Options& options) {
    std::vector<Case> cases;
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{2388, 1668}})
        for (auto q : {sender::StreamQuality::best, sender::StreamQuality::fast}) {
            if (options.onlyWidth && (w != options.onlyWidth || h != options.onlyHeight)) continue;
            if (!options.onlyQuality.empty() && options.onlyQuality != name(q)) continue;
            cases.push_back({w, h, q});
        }
    printf1("machine: nproc=%ld load(1 min)=%s; window %.0f s per case, picture changing at 60 fps\n",
            sysconf(_SC_NPROCESSORS_ONLN), loadAverage().c_str(), options.seconds);
    printf1(
        "| size | quality | encoded | ours CPU ms/frame | ffmpeg CPU ms/frame | ratio | ffmpeg -threads T "
        "CPU ms/frame | ratio | ours fps sent | device fps decoded | ffmpeg fps | grab end to encoder ms | "
        "capture to arrival median ms | capture to decoded median ms | p99 ms | max ms | drops | Mbit/s | "
        "load |\n");
    printf1("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<std::string> verdicts;
    bool allMet = true;
    for (const Case& c : cases) {
        testing::XvfbServer xvfb(testing::XvfbOptions{c.width, c.height, c.width, c.height});
        checked(xvfb);
        Animation animation(xvfb.display(), c.width, c.height, 60, options.verbose);

        double cpu = 0, seconds = 0, handOver = 0;
        SenderCounters before, after;
        std::map<std::string, std::string> device;
        int outW = 0, outH = 0, threads = 0;
        {
            Device sim(c.width, c.height, options.verbose);
            MacSide mac(xvfb.display(), options.verbose);
            mac.start(sim.port(), c.quality);
            outW = mac.captureWidth();
            outH = mac.captureHeight();
            threads = mac.encoderThreads();
            std::this_thread::sleep_for(std::chrono::seconds(2));  // first key frame, rate control settles
            sim.mark();
            mac.takeDeliveryDelays();
            before = mac.counters();
            double cpu0 = processCpuSeconds(), t0 = nowSeconds();
            std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
            after = mac.counters();
            cpu = processCpuSeconds() - cpu0;
            seconds = nowSeconds() - t0;
            handOver = median(mac.takeDeliveryDelays());
            device = sim.report();
            mac.stop();
        }
        long sent = static_cast<long>(after.framesSent - before.framesSent);
        long ffFrames = static_cast<long>(options.seconds * 60);
        auto bitRate = sender::averageBitRate(c.quality);
        auto ff =
            runFfmpeg(xvfb.display(), c.width, c.height, outW, outH, bitRate, ffFrames, 0, options.verbose);
        auto ffMatched = runFfmpeg(xvfb.display(), c.width, c.height, outW, outH, bitRate, ffFrames, threads,
                                   options.verbose);
        double animatorFps = animation.finish();
        double ours = sent > 0 ? cpu * 1000 / double(sent) : 0;
        double window = number(device, "seconds");
        double decodedFps = number(device, "decoded") / window;
        double mbps = number(device, "bytes") * 8 / window / 1e6;
        double sentFps = double(sent) / seconds;
        auto ffText = [&](const FfmpegFigures& f, bool ratio) {
            if (!f.ok) return std::string(ratio ? "-" : "failed");
            return ratio ? fixed(ours / f.cpuMsPerFrame, 2) : fixed(f.cpuMsPerFrame, 2);
        };
        printf1(
            "| %dx%d | %s | %dx%d | %.2f | %s | %s | %s (T=%d) | %s | %.1f | %.1f | %s | %.2f | %.1f | %.1f "
            "| "
            "%.1f | %.1f | %ld | %.1f | %s |\n",
            c.width, c.height, name(c.quality), outW, outH, ours, ffText(ff, false).c_str(),
            ffText(ff, true).c_str(), ffText(ffMatched, false).c_str(), threads,
            ffText(ffMatched, true).c_str(), sentFps, decodedFps, ff.ok ? fixed(ff.fps, 1).c_str() : "-",
            handOver, number(device, "arrivalMedian"), number(device, "median"), number(device, "p99"),
            number(device, "max"), static_cast<long>(after.dropsTotal - before.dropsTotal), mbps,
            loadAverage().c_str());
        if (animatorFps < 59) printf1("  !! the animator drew only %.1f pictures a second\n", animatorFps);
        if (number(device, "problems") > 0 || number(device, "protocolErrors") > 0)
            printf1("  !! device saw %.0f bad frames and %.0f protocol errors\n", number(device, "problems"),
                    number(device, "protocolErrors"));

        std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + " " + name(c.quality);
        auto verdict = [&](const std::string& what, bool met) {
            allMet = allMet && met;
            verdicts.push_back(label + ": " + what + (met ? " MET" : " MISSED"));
        };
        bool cheaper =
            ff.ok && ffMatched.ok && ours <= 0.8 * ff.cpuMsPerFrame && ours <= 0.8 * ffMatched.cpuMsPerFrame;
        verdict("CPU per frame at most 0.8 of ffmpeg's (both thread settings)", cheaper);
        verdict("capture-to-decoded median under 25 ms",
                number(device, "decoded") > 0 && number(device, "median") < 25);
        if (c.width == 1920 && c.quality == sender::StreamQuality::best)
            verdict("60 fps sustained (sent and decoded at least 59.5 fps, no drops)",
                    sentFps >= 59.5 && decodedFps >= 59.5 && after.dropsTotal == before.dropsTotal);
    }
    for (auto& v : verdicts) printf1("%s\n", v.c_str());
    return allMet;
}

// The average bit rate must follow the quality's target by time, whatever the
// rate of change: each quality at 30, 60 and 120 changes a second, the device's
// received Annex B bytes over the window against the target.
bool runRate(const Options& options) {
    const int w = options.onlyWidth ? options.onlyWidth : 1920,
              h = options.onlyWidth ? options.onlyHeight : 1080;
    printf1("machine: nproc=%ld load(1 min)=%s; %dx%d, window %.0f s per case\n",
            sysconf(_SC_NPROCESSORS_ONLN), loadAverage().c_str(), w, h, options.seconds);
    printf1(
        "| content | quality | target Mbit/s | changes drawn/s | frames sent/s | Mbit/s received | of target "
        "| "
        "drops | load |\n|---|---|---|---|---|---|---|---|---|\n");
    bool allMet = true;
    testing::XvfbServer xvfb(testing::XvfbOptions{w, h, w, h});
    checked(xvfb);
    for (std::string content : {"grain", "screen"})
        for (auto q :
             {sender::StreamQuality::best, sender::StreamQuality::balanced, sender::StreamQuality::fast}) {
            if (!options.onlyQuality.empty() && options.onlyQuality != name(q)) continue;
            for (double changes : {30.0, 60.0, 120.0}) {
                Animation animation(xvfb.display(), w, h, changes, options.verbose, content);
                SenderCounters before, after;
                std::map<std::string, std::string> device;
                double seconds = 0;
                {
                    Device sim(w, h, options.verbose);
                    MacSide mac(xvfb.display(), options.verbose);
                    mac.start(sim.port(), q);
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                    sim.mark();
                    before = mac.counters();
                    double t0 = nowSeconds();
                    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
                    after = mac.counters();
                    seconds = nowSeconds() - t0;
                    device = sim.report();
                    mac.stop();
                }
                double drawn = animation.finish();
                double target = double(sender::averageBitRate(q)) / 1e6;
                double mbps = number(device, "bytes") * 8 / number(device, "seconds") / 1e6;
                double share = mbps / target;
                // Screen-like content is cheaper than the budget at the finest
                // quantiser the encoder uses; only the grain must spend it.
                bool met = content != "grain" || std::abs(share - 1) <= 0.15;
                allMet = allMet && met;
                printf1("| %s | %s | %.0f | %.1f | %.1f | %.2f | %.2f %s | %lld | %s |\n", content.c_str(),
                        name(q), target, drawn, double(after.framesSent - before.framesSent) / seconds, mbps,
                        share, met ? "" : "MISSED",
                        static_cast<long long>(after.dropsTotal - before.dropsTotal), loadAverage().c_str());
            }
        }
    return allMet;
}

// Bytes the allocator has handed out and not got back (its arenas and its
// direct mappings): flat while nothing leaks, whatever the resident size does.
double heapInUseMiB() {
    auto info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1 << 20);
}

// True when the resident size stayed within 10 MiB of its level after warm-up.
bool runMemory(const Options& options) {
    const int w = options.onlyWidth ? options.onlyWidth : 1920,
              h = options.onlyWidth ? options.onlyHeight : 1080;
    auto quality = options.onlyQuality == "fast" ? sender::StreamQuality::fast : sender::StreamQuality::best;
    printf1(
        "machine: nproc=%ld load(1 min)=%s; %ld frames at %dx%d %s, no minimum frame interval, "
        "picture changing as fast as the X server copies it\n",
        sysconf(_SC_NPROCESSORS_ONLN), loadAverage().c_str(), options.frames, w, h, name(quality));
    testing::XvfbServer xvfb(testing::XvfbOptions{w, h, w, h});
    checked(xvfb);
    Animation animation(xvfb.display(), w, h, 0, options.verbose);
    Device sim(w, h, options.verbose);
    MacSide mac(xvfb.display(), options.verbose);
    mac.start(sim.port(), quality);
    mac.removeFrameInterval();
    // Fails when no frame is sent for 30 s (a stalled path), however long the whole run takes.
    auto waitFrames = [&](std::int64_t target) {
        std::int64_t last = mac.counters().framesSent;
        double progressAt = nowSeconds();
        while (last < target) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            auto now = mac.counters().framesSent;
            if (now != last) progressAt = nowSeconds();
            last = now;
            if (nowSeconds() - progressAt > 30) throw std::runtime_error("frames stopped flowing");
        }
    };
    waitFrames(500);  // warm-up: pools, encoder, socket buffers at their working size
    auto start = mac.counters();
    std::size_t rss0 = residentBytes(), peak = rss0;
    double t0 = nowSeconds();
    long every = std::max(1L, options.frames / 10);
    printf1("| frames after warm-up | RSS MiB | heap in use MiB |\n|---|---|---|\n| 0 | %.1f | %.1f |\n",
            double(rss0) / (1 << 20), heapInUseMiB());
    for (long step = every; step <= options.frames; step += every) {
        waitFrames(start.framesSent + step);
        mac.takeDeliveryDelays();  // not kept here: the run must not grow by itself
        auto rss = residentBytes();
        peak = std::max(peak, rss);
        printf1("| %ld | %.1f | %.1f |\n", step, double(rss) / (1 << 20), heapInUseMiB());
    }
    auto end = mac.counters();
    std::size_t rss1 = residentBytes();
    double seconds = nowSeconds() - t0;
    auto device = sim.report();
    mac.stop();
    animation.finish();
    constexpr double mib = 1 << 20;
    double growth = (double(rss1) - double(rss0)) / mib;
    double peakGrowth = (double(peak) - double(rss0)) / mib;
    bool met = std::abs(growth) <= 10 && peakGrowth <= 10;
    printf1(
        "frames sent %lld in %.1f s (%.0f fps), dropped under back-pressure %lld; device decoded %.0f, "
        "bad frames %.0f\n",
        static_cast<long long>(end.framesSent - start.framesSent), seconds,
        double(end.framesSent - start.framesSent) / seconds,
        static_cast<long long>(end.dropsTotal - start.dropsTotal), number(device, "decoded"),
        number(device, "problems") + number(device, "protocolErrors"));
    printf1(
        "RSS after warm-up %.1f MiB, at the end %.1f MiB, peak %.1f MiB: growth %.1f MiB, peak growth %.1f "
        "MiB "
        "(goal: within 10) %s\n",
        double(rss0) / mib, double(rss1) / mib, double(peak) / mib, growth, peakGrowth,
        met ? "MET" : "MISSED");
    return met;
}

int runRole(int argc, char** argv) {
    std::string role = argc > 2 ? argv[2] : "";
    if (role == "animate" && argc == 8) {
        AnimatorOptions o;
        o.display = argv[3];
        o.width = std::atoi(argv[4]);
        o.height = std::atoi(argv[5]);
        o.fps = std::atof(argv[6]);
        o.content = argv[7];
        return runAnimator(o);
    }
    if (role == "device" && argc == 5) return runDevice(std::atoi(argv[3]), std::atoi(argv[4]));
    std::cerr << "bench_pipeline: bad --role arguments\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--role") return runRole(argc, argv);
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "stream" || a == "memory" || a == "rate" || a == "all")
            options.mode = a;
        else if (a == "--seconds")
            options.seconds = std::atof(next().c_str());
        else if (a == "--frames")
            options.frames = std::atol(next().c_str());
        else if (a == "--size")
            std::sscanf(next().c_str(), "%dx%d", &options.onlyWidth, &options.onlyHeight);
        else if (a == "--quality")
            options.onlyQuality = next();
        else if (a == "--verbose" || a == "-v")
            options.verbose = true;
        else if (a == "--glibc-malloc-defaults")
            options.pinMmapThreshold = false;
        else {
            std::cerr
                << "usage: bench_pipeline [stream|memory|rate|all] [--seconds S] [--frames N] [--size WxH] "
                   "[--quality best|fast] [--glibc-malloc-defaults] [--verbose]\n";
            return 2;
        }
    }
    // As the application does; --glibc-malloc-defaults shows the difference.
    if (options.pinMmapThreshold) pinMallocMmapThreshold();
    printf1("malloc: mmap threshold %s\n",
            options.pinMmapThreshold ? "pinned at 128 KiB" : "glibc's default (adjusting)");
    // The exit status is 3 when a goal was missed, so a script can tell.
    bool met = true;
    try {
        if (options.mode == "stream" || options.mode == "all") met = runStream(options) && met;
        if (options.mode == "memory" || options.mode == "all") met = runMemory(options) && met;
        if (options.mode == "rate" || options.mode == "all") met = runRate(options) && met;
        if (!met) return 3;
    } catch (const NoXServer& e) {
        std::cerr << "bench_pipeline: skipped: " << e.what() << "\n";
        return 77;
    } catch (const std::exception& e) {
        std::cerr << "bench_pipeline: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
