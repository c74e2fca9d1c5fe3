// The whole per-frame path of a streaming session, measured on a private Xvfb
// against the simulated device, and side by side with Debian's ffmpeg grabbing
// the same X screen with x11grab and encoding with libx264 at our settings.
//
//   build/dev/bench/pipeline/bench_pipeline              (all of it)
//   build/dev/bench/pipeline/bench_pipeline stream       ours against ffmpeg, alternating: fps, CPU per
//                                                        frame, RSS, bit rate, PSNR; ours also per-stage
//                                                        times, latency and drops
//   build/dev/bench/pipeline/bench_pipeline memory       resident size over 10,000 frames
//   build/dev/bench/pipeline/bench_pipeline rate         bit rate at 30, 60 and 120 changes a second
//   build/dev/bench/pipeline/bench_pipeline whole        changes drawn in many requests: pictures per
//                                                        change, torn pictures, change→decoded latency
//   options: --seconds S (window per run, default 10), --runs N (stream,
//   default 3), --beside-compile N (stream: ours again with N compilers
//   running), --frames N (memory, default 10000), --size WxH and --quality
//   best|balanced|fast (one case; for memory the size and quality streamed,
//   default 1920x1080 best), --glibc-malloc-defaults (leave glibc's adjusting
//   mmap threshold alone; the sender pins it, see core/ProcessMemory.h),
//   --settle QUIET_US,CAP_US (the capture's settle interval and cap), --verbose
// Exit status 3: a goal was missed (the lines ending in MISSED say which);
// 77: no private X server could start.
//
// Three processes besides Xvfb: the animator draws a changing picture every
// 1/60 s (while ffmpeg runs: one at each of its grabs, so that each of its
// frames is a new picture too), the device decodes what it receives, and this
// process is the sender, so its CPU time and resident size are the sender's
// alone.

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "platform/video/AnnexB.h"
#include "platform/video/H264Decoder.h"
#include "platform/video/PictureConvert.h"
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
    int runs = 3;
    int besideCompile = 0;  // compilers running beside "stream"'s second pass
    // The capture's settle interval and cap, in microseconds (negative: its defaults).
    long settleQuietUs = -1, settleCapUs = -1;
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
    // Until timed() the next picture is drawn at each grab of a client that
    // connects from now on (ffmpeg's x11grab), not by the animator's clock.
    void follow() {
        child_->writeLine("follow");
        if (expectLine(*child_, "follow", 30) != "following")
            throw std::runtime_error("the animator cannot watch grabs (RECORD extension)");
    }
    // Back to the animator's clock; the share of grabs that found no new picture.
    double timed() {
        child_->writeLine("timed");
        auto line = expectLine(*child_, "followed", 30);
        long grabs = 0, late = 0;
        std::sscanf(line.c_str(), "followed %ld %ld", &grabs, &late);
        if (grabs == 0) throw std::runtime_error("the animator saw no grab while following");
        return double(late) / double(grabs);
    }
    // Frames drawn per second by the animator's clock.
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
    Device(int w, int h, bool verbose, const std::string& content = "")
        : child_(spawnRole({"device", std::to_string(w), std::to_string(h), content}, verbose)) {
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
    // Each decoded picture of the window: its `cap` and the milliseconds from
    // it to the decoded picture.
    std::vector<std::pair<std::int64_t, double>> latencies() {
        child_->writeLine("latencies");
        std::istringstream in(expectLine(*child_, "latencies", 30).substr(9));
        std::vector<std::pair<std::int64_t, double>> result;
        std::int64_t cap = 0;
        double ms = 0;
        char colon = 0;
        while (in >> cap >> colon >> ms) result.emplace_back(cap, ms);
        return result;
    }
    ~Device() {
        child_->closeStdin();
        child_->wait();
    }

  private:
    std::unique_ptr<ChildProcess> child_;
    std::uint16_t port_ = 0;
};

void printf1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printf1(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

// One run of either side, over the same window of the same animation.
struct RunFigures {
    bool ok = false;
    double fps = 0, cpuMsPerFrame = 0, rssMiB = 0, mbps = 0, psnr = 0, psnrMin = 0;
    int psnrSamples = 0;
    // Ours only.
    double decodedFps = 0, median = 0, p99 = 0, max = 0, handOverMs = 0, waitedMs = 0, encodingMs = 0,
           arrivalMs = 0, encodingP99 = 0;
    long backPressureDrops = 0, encoderDrops = 0;
    int threads = 0;     // the encoder's slice threads
    double qp = 0;       // the median quantiser
    double repeats = 0;  // ffmpeg: share of grabs that found no new picture
    // "fills": decoded pictures whose two marks agree and those whose marks
    // differ, whole pictures of a change already shown, changes the pictures covered.
    long whole = 0, torn = 0, sameChange = 0, changesCovered = 0;
    double cores = 0;  // CPU time over wall time
    double capturedFps = 0;
    double sizeCv = 0;                                          // coefficient of variation of the frame sizes
    double changeMedian = 0, changeP99 = 0, changeMatched = 0;  // change→decoded (ours)
    std::string load;
};

double percentileOf(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * double(v.size() - 1) + 0.5))];
}

RunFigures runOurs(const std::string& display, int w, int h, sender::StreamQuality quality,
                   const std::string& content, double seconds, const Options& options) {
    const bool verbose = options.verbose;
    RunFigures f;
    Device sim(w, h, verbose, content);
    MacSide mac(display, verbose);
    mac.start(sim.port(), quality);
    if (options.settleQuietUs >= 0 || options.settleCapUs >= 0) {
        capture::StreamConfiguration defaults;
        mac.setSettle(
            options.settleQuietUs >= 0 ? std::chrono::microseconds(options.settleQuietUs)
                                       : defaults.settleQuiet,
            options.settleCapUs >= 0 ? std::chrono::microseconds(options.settleCapUs) : defaults.settleCap);
    }
    f.threads = mac.encoderThreads();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // first key frame, rate control settles
    sim.mark();
    mac.takeDeliveries();
    mac.takeEncoderTimings();
    auto before = mac.counters();
    double cpu0 = processCpuSeconds(), t0 = nowSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto after = mac.counters();
    double cpu = processCpuSeconds() - cpu0, wall = nowSeconds() - t0;
    f.rssMiB = double(residentBytes()) / (1 << 20);
    auto deliveries = mac.takeDeliveries();
    f.capturedFps = double(deliveries.size()) / wall;
    std::vector<double> handOvers;
    for (const auto& d : deliveries) handOvers.push_back(d.sinceGrabMs);
    f.handOverMs = percentileOf(handOvers, 0.5);
    auto timings = mac.takeEncoderTimings();
    auto device = sim.report();
    // From the change to the decoded picture: the device's time from `cap` to
    // the decoded picture, plus this side's from the change's first damage to
    // `cap` (taken as the frame reaches the queue, in the same millisecond or
    // the one before).
    {
        std::map<std::int64_t, double> sinceChange;
        for (const auto& d : deliveries) sinceChange[d.wallMs] = d.sinceChangeMs;
        std::vector<double> total;
        for (auto [cap, latency] : sim.latencies()) {
            auto it = sinceChange.find(cap);
            if (it == sinceChange.end()) it = sinceChange.find(cap - 1);
            if (it != sinceChange.end()) total.push_back(latency + it->second);
        }
        f.changeMedian = percentileOf(total, 0.5);
        f.changeP99 = percentileOf(total, 0.99);
        f.changeMatched = double(total.size());
    }
    mac.stop();
    long sent = static_cast<long>(after.framesSent - before.framesSent);
    f.fps = double(sent) / wall;
    f.cpuMsPerFrame = sent > 0 ? cpu * 1000 / double(sent) : 0;
    double window = number(device, "seconds");
    f.decodedFps = number(device, "decoded") / window;
    f.mbps = number(device, "bytes") * 8 / window / 1e6;
    f.median = number(device, "median");
    f.p99 = number(device, "p99");
    f.max = number(device, "max");
    f.arrivalMs = number(device, "arrivalMedian");
    f.psnr = number(device, "psnr");
    f.psnrMin = number(device, "psnrMin");
    f.psnrSamples = static_cast<int>(number(device, "psnrSamples"));
    f.sizeCv = number(device, "sizeCv");
    f.whole = static_cast<long>(number(device, "whole"));
    f.torn = static_cast<long>(number(device, "torn"));
    f.sameChange = static_cast<long>(number(device, "repeats"));
    f.changesCovered = static_cast<long>(number(device, "advanced"));
    f.cores = cpu / wall;
    f.waitedMs = percentileOf(timings.waitedMs, 0.5);
    f.encodingMs = percentileOf(timings.encodingMs, 0.5);
    f.encodingP99 = percentileOf(timings.encodingMs, 0.99);
    f.encoderDrops = timings.dropped;
    f.qp = percentileOf(timings.qp, 0.5);
    // An encoder drop from just before the window may land in it: never below 0.
    f.backPressureDrops =
        std::max(0L, static_cast<long>(after.dropsTotal - before.dropsTotal) - timings.dropped);
    f.load = loadAverage();
    f.ok = sent > 0 && number(device, "problems") == 0 && number(device, "protocolErrors") == 0;
    if (number(device, "problems") > 0 || number(device, "protocolErrors") > 0)
        printf1("  !! device saw %.0f bad frames and %.0f protocol errors\n", number(device, "problems"),
                number(device, "protocolErrors"));
    return f;
}

// ffmpeg with the settings ours runs with: x264's ultrafast preset with
// arithmetic coding and the deblocking filter, tuned for zero latency (no
// B-frames, no lookahead, sliced threads), adaptive quantisation off, 4:2:0 (without -pix_fmt it encodes the
// grab as 4:4:4), the same slice threads, frame rate and bit rate. Its rate control is x264's average-rate
// one: ours chooses quantisers itself, which ffmpeg cannot.
// `qp` > 0: a constant quantiser instead of the average rate.
std::vector<std::string> ffmpegArgs(const std::string& display, int w, int h, long bitRate, int qp,
                                    long frames, int threads, const std::string& output) {
    std::vector<std::string> a = {"ffmpeg",
                                  "-hide_banner",
                                  "-loglevel",
                                  "error",
                                  "-nostdin",
                                  "-y",
                                  "-f",
                                  "x11grab",
                                  "-draw_mouse",
                                  "0",
                                  "-framerate",
                                  "60",
                                  "-video_size",
                                  std::to_string(w) + "x" + std::to_string(h),
                                  "-i",
                                  display + "+0,0",
                                  "-pix_fmt",
                                  "yuv420p",
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "ultrafast",
                                  "-tune",
                                  "zerolatency",
                                  qp > 0 ? "-qp" : "-b:v",
                                  qp > 0 ? std::to_string(qp) : std::to_string(bitRate),
                                  "-bf",
                                  "0",
                                  "-g",
                                  "3600",
                                  "-threads",
                                  std::to_string(threads),
                                  "-x264-params",
                                  "cabac=1:deblock=1:aq-mode=0:sliced-threads=1:rc-lookahead=0",
                                  "-frames:v",
                                  std::to_string(frames),
                                  "-f",
                                  "h264",
                                  output};
    return a;
}

// The access units of an Annex B stream: a new one starts at a parameter set
// or SEI after a slice, and at a slice whose first macroblock is 0.
std::vector<std::vector<std::uint8_t>> accessUnits(const std::vector<std::uint8_t>& stream) {
    std::vector<std::vector<std::uint8_t>> units;
    std::vector<std::uint8_t> current;
    bool hasSlice = false;
    for (auto unit : video::splitAnnexB(stream)) {
        auto type = video::nalType(unit);
        bool slice = type == video::NalType::NonIdrSlice || type == video::NalType::IdrSlice;
        bool starts = hasSlice && (!slice || (unit.size() > 1 && (unit[1] & 0x80)));
        if (starts) {
            units.push_back(std::move(current));
            current.clear();
            hasSlice = false;
        }
        for (std::uint8_t b : {0, 0, 0, 1}) current.push_back(b);
        current.insert(current.end(), unit.begin(), unit.end());
        hasSlice = hasSlice || slice;
    }
    if (!current.empty()) units.push_back(std::move(current));
    return units;
}

RunFigures runFfmpeg(Animation& animation, const std::string& display, int w, int h, long bitRate, int qp,
                     const std::string& content, double seconds, int threads, bool verbose) {
    RunFigures f;
    // x11grab grabs by its own clock: drawn by the animator's, pictures would
    // be grabbed twice or not at all wherever the two clocks meet. Drawn at
    // each grab instead, every frame ffmpeg encodes is a new picture, as
    // every frame ours encodes is.
    animation.follow();
    ChildProcess::Options o;
    o.quiet = !verbose;
    std::string base = "/tmp/sv-bench-ffmpeg-" + std::to_string(getpid());
    std::string startUpOutput = base + "-start.h264", fifo = base + ".fifo";
    long frames = static_cast<long>(seconds * 60);
    ChildProcess shortRun(ffmpegArgs(display, w, h, bitRate, qp, 1, threads, startUpOutput), o);
    auto startUp = shortRun.wait();
    std::remove(startUpOutput.c_str());

    // The output is decoded while ffmpeg runs, as the device decodes ours while
    // ours runs, so both share the machine with a decoder.
    std::remove(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) return f;
    double bytes = 0;
    long counted = 0;
    std::vector<std::vector<std::uint8_t>> units;  // for the PSNR of every picture, afterwards
    std::vector<double> sizes;
    std::thread reader([&] {
        std::string error;
        auto decoder = video::H264Decoder::create(error);
        FILE* in = std::fopen(fifo.c_str(), "rb");
        if (!in) return;
        std::vector<std::uint8_t> pending;
        long index = 0;
        auto decodeUnit = [&](const std::vector<std::uint8_t>& unit) {
            std::vector<video::DecodedPicture> shown;
            if (decoder) decoder->decode(unit, shown, error);
            // Bit rate and quality over the frames after the first 2 s.
            if (index >= 120) {
                bytes += double(unit.size());
                sizes.push_back(double(unit.size()));
                ++counted;
            }
            units.push_back(unit);
            ++index;
        };
        std::vector<std::uint8_t> buffer(1 << 16);
        std::size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
            pending.insert(pending.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(n));
            auto units = accessUnits(pending);
            if (units.size() < 2) continue;
            for (std::size_t i = 0; i + 1 < units.size(); ++i) decodeUnit(units[i]);
            pending = std::move(units.back());
        }
        if (!pending.empty()) decodeUnit(pending);
        std::fclose(in);
    });
    // 2 s more than ours' window, thrown away at the start like ours' settling.
    ChildProcess longRun(ffmpegArgs(display, w, h, bitRate, qp, frames + 120, threads, fifo), o);
    auto full = longRun.wait();
    if (!full.exitedCleanly()) {
        // Let the reader's open return if ffmpeg never opened its output.
        if (FILE* unblock = std::fopen(fifo.c_str(), "wb")) std::fclose(unblock);
    }
    reader.join();
    std::remove(fifo.c_str());
    f.repeats = animation.timed();
    f.load = loadAverage();
    if (!startUp.exitedCleanly() || !full.exitedCleanly()) return f;
    f.cpuMsPerFrame = (full.cpuSeconds - startUp.cpuSeconds) * 1000 / double(frames + 119);
    f.fps = double(frames + 119) / (full.wallSeconds - startUp.wallSeconds);
    f.rssMiB = double(full.maxResidentKiB) / 1024;
    auto quality = streamPsnr(units, 120, sourcePictures(w, h, content));
    f.psnr = quality.mean;
    f.psnrMin = quality.min;
    f.psnrSamples = quality.pictures;
    f.sizeCv = variation(sizes);
    if (counted > 0) f.mbps = bytes * 8 / (double(counted) / 60.0) / 1e6;
    f.ok = counted > 0;
    return f;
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

// "median (min–max)" of one figure over the runs.
std::string spread(const std::vector<RunFigures>& runs, double RunFigures::*field, int digits) {
    std::vector<double> v;
    for (const auto& r : runs)
        if (r.ok) v.push_back(r.*field);
    if (v.empty()) return "-";
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return fixed(median(v), digits) + " (" + fixed(*lo, digits) + "–" + fixed(*hi, digits) + ")";
}

// A parallel compile beside the benchmark: `jobs` compilers, each starting
// again when it ends, until stopped.
class CompileLoad {
  public:
    explicit CompileLoad(int jobs) {
        source_ = "/tmp/sv-bench-load-" + std::to_string(getpid()) + ".cpp";
        if (FILE* file = std::fopen(source_.c_str(), "w")) {
            std::fputs(
                "#include <regex>\n#include <map>\n#include <string>\n#include <iostream>\n#include "
                "<vector>\n"
                "#include <algorithm>\nint main(int c, char** v) { std::map<std::string, std::vector<int>> "
                "m;\n"
                "std::regex r(v[0]); for (int i = 0; i < c; ++i) m[v[i]].push_back(i);\n"
                "std::cout << std::regex_search(std::string(v[0]), r) << m.size(); }\n",
                file);
            std::fclose(file);
        }
        for (int i = 0; i < jobs; ++i)
            workers_.emplace_back([this] {
                while (!stop_) {
                    ChildProcess::Options o;
                    o.quiet = true;
                    ChildProcess cc({"c++", "-std=c++20", "-O2", "-c", source_, "-o", "/dev/null"}, o);
                    cc.wait();
                }
            });
    }
    ~CompileLoad() {
        stop_ = true;
        for (auto& t : workers_) t.join();
        std::remove(source_.c_str());
    }

  private:
    std::string source_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
};

// The fair comparison: the same animation on the same X screen, ours and
// ffmpeg alternating, three runs each; then ours beside a parallel compile.
bool runStream(const Options& options) {
    struct Case {
        int width, height;
        std::string content;
    };
    std::vector<Case> cases;
    for (auto [w, h] : {std::pair{2388, 1668}, std::pair{1920, 1080}})
        for (std::string content : {"screen", "grain"}) {
            if (options.onlyWidth && (w != options.onlyWidth || h != options.onlyHeight)) continue;
            cases.push_back({w, h, content});
        }
    const auto quality = sender::StreamQuality::best;
    printf1(
        "machine: nproc=%ld load(1 min)=%s; window %.0f s per run, animation at 60 changes a second, "
        "\"best\", %d runs each\n",
        sysconf(_SC_NPROCESSORS_ONLN), loadAverage().c_str(), options.seconds, options.runs);
    bool allMet = true;
    std::vector<std::string> verdicts;
    for (const Case& c : cases) {
        testing::XvfbServer xvfb(testing::XvfbOptions{c.width, c.height, c.width, c.height});
        checked(xvfb);
        Animation animation(xvfb.display(), c.width, c.height, 60, options.verbose, c.content);
        std::vector<RunFigures> ours, theirs, theirsAtQp, loaded;
        for (int run = 0; run < options.runs; ++run) {
            auto one = [&](bool oursNow) {
                if (oursNow) {
                    ours.push_back(runOurs(xvfb.display(), c.width, c.height, quality, c.content,
                                           options.seconds, options));
                } else {
                    // The same bit rate as ours delivered (ours spends less than
                    // the target where the content needs less).
                    // Its slice threads too.
                    bool known = !ours.empty() && ours.back().ok;
                    double rate = known ? ours.back().mbps * 1e6 : double(sender::averageBitRate(quality));
                    int threads = known && ours.back().threads > 0 ? ours.back().threads : 6;
                    theirs.push_back(runFfmpeg(animation, xvfb.display(), c.width, c.height,
                                               static_cast<long>(rate), 0, c.content, options.seconds,
                                               threads, options.verbose));
                    // And at the quantiser ours used most: the same picture for
                    // the same work, whatever either rate control does.
                    int qp = known ? static_cast<int>(std::lround(ours.back().qp)) : 22;
                    theirsAtQp.push_back(runFfmpeg(animation, xvfb.display(), c.width, c.height,
                                                   static_cast<long>(rate), qp, c.content, options.seconds,
                                                   threads, options.verbose));
                }
            };
            // Alternating, ours first: ffmpeg is given the rate ours delivered.
            one(true);
            one(false);
        }
        if (options.besideCompile > 0) {
            CompileLoad load(options.besideCompile);
            std::this_thread::sleep_for(std::chrono::seconds(3));
            for (int run = 0; run < options.runs; ++run)
                loaded.push_back(
                    runOurs(xvfb.display(), c.width, c.height, quality, c.content, options.seconds, options));
        }
        double drawn = animation.finish();
        printf1("\n%dx%d %s (animator drew %.1f changes a second)\n", c.width, c.height, c.content.c_str(),
                drawn);
        printf1("ours' median quantiser: %s\n", spread(ours, &RunFigures::qp, 0).c_str());
        printf1(
            "| side | fps | CPU ms/frame | RSS MiB | Mbit/s | frame size CV | PSNR dB mean | PSNR dB min | "
            "load "
            "|\n|---|---|---|---|---|---|---|---|---|\n");
        auto loads = [](const std::vector<RunFigures>& runs) {
            std::string text;
            for (const auto& r : runs) text += (text.empty() ? "" : ", ") + r.load;
            return text;
        };
        auto sideRow = [&](const char* label, const std::vector<RunFigures>& runs) {
            printf1("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", label,
                    spread(runs, &RunFigures::fps, 1).c_str(),
                    spread(runs, &RunFigures::cpuMsPerFrame, 2).c_str(),
                    spread(runs, &RunFigures::rssMiB, 0).c_str(), spread(runs, &RunFigures::mbps, 1).c_str(),
                    spread(runs, &RunFigures::sizeCv, 2).c_str(), spread(runs, &RunFigures::psnr, 2).c_str(),
                    spread(runs, &RunFigures::psnrMin, 2).c_str(), loads(runs).c_str());
        };
        sideRow("ours", ours);
        sideRow("ffmpeg, average rate at ours' bit rate", theirs);
        sideRow("ffmpeg, constant quantiser at ours' median", theirsAtQp);
        printf1(
            "ffmpeg's grabs that found no new picture: %s "
            "(average rate), %s (constant quantiser)\n",
            spread(theirs, &RunFigures::repeats, 2).c_str(),
            spread(theirsAtQp, &RunFigures::repeats, 2).c_str());
        printf1(
            "| ours, per stage and latency | decoded fps | capture→queue ms | encoder wait ms | encode ms "
            "(p99) | capture→arrival ms | capture→decoded median ms | p99 ms | max ms | change→decoded "
            "median ms "
            "| p99 ms | drops back-pressure | drops encoder queue "
            "|\n|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
        auto stageRow = [&](const char* label, const std::vector<RunFigures>& runs) {
            if (runs.empty()) return;
            std::vector<double> bp, eq;
            for (const auto& r : runs) {
                bp.push_back(double(r.backPressureDrops));
                eq.push_back(double(r.encoderDrops));
            }
            printf1("| %s (load %s) | %s | %s | %s | %s (%s) | %s | %s | %s | %s | %s | %s | %.0f | %.0f |\n",
                    label, loads(runs).c_str(), spread(runs, &RunFigures::decodedFps, 1).c_str(),
                    spread(runs, &RunFigures::handOverMs, 2).c_str(),
                    spread(runs, &RunFigures::waitedMs, 2).c_str(),
                    spread(runs, &RunFigures::encodingMs, 2).c_str(),
                    spread(runs, &RunFigures::encodingP99, 1).c_str(),
                    spread(runs, &RunFigures::arrivalMs, 1).c_str(),
                    spread(runs, &RunFigures::median, 1).c_str(), spread(runs, &RunFigures::p99, 1).c_str(),
                    spread(runs, &RunFigures::max, 1).c_str(),
                    spread(runs, &RunFigures::changeMedian, 1).c_str(),
                    spread(runs, &RunFigures::changeP99, 1).c_str(), median(bp), median(eq));
        };
        stageRow("as found", ours);
        stageRow(("beside " + std::to_string(options.besideCompile) + " compilers").c_str(), loaded);

        std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.content;
        auto verdict = [&](const std::string& what, bool met) {
            allMet = allMet && met;
            verdicts.push_back(label + ": " + what + (met ? " MET" : " MISSED"));
        };
        auto med = [](const std::vector<RunFigures>& runs, double RunFigures::*field) {
            std::vector<double> v;
            for (const auto& r : runs)
                if (r.ok) v.push_back(r.*field);
            return median(v);
        };
        // From the change to the decoded picture.
        const bool largest = c.width == 2388;
        const double medianGoal = largest ? 15 : 10, p99Goal = largest ? 25 : 20;
        if (largest)
            verdict("60 fps sent and decoded",
                    med(ours, &RunFigures::fps) >= 59.5 && med(ours, &RunFigures::decodedFps) >= 59.5);
        verdict("change→decoded median <= " + fixed(medianGoal, 0) + " ms and p99 <= " + fixed(p99Goal, 0) +
                    " ms (" + fixed(med(ours, &RunFigures::changeMedian), 1) + ", " +
                    fixed(med(ours, &RunFigures::changeP99), 1) + ")",
                med(ours, &RunFigures::changeMedian) <= medianGoal &&
                    med(ours, &RunFigures::changeP99) <= p99Goal);
        verdict("every decoded picture at least 35 dB", med(ours, &RunFigures::psnrMin) >= 35);
        // Against both of ffmpeg's runs.
        for (const auto* run : {&theirs, &theirsAtQp}) {
            double ratio =
                med(ours, &RunFigures::cpuMsPerFrame) / std::max(1e-9, med(*run, &RunFigures::cpuMsPerFrame));
            verdict(std::string("CPU per frame at most 0.7 of ffmpeg's ") +
                        (run == &theirs ? "average-rate" : "constant-quantiser") + " run (ratio " +
                        fixed(ratio, 2) + ")",
                    ratio <= 0.7);
        }
        // At the bit rate ours delivered, which ffmpeg's average-rate run was given.
        verdict("PSNR at least ffmpeg's average-rate run's at the same bit rate (" +
                    fixed(med(ours, &RunFigures::psnr), 2) + " at " + fixed(med(ours, &RunFigures::mbps), 1) +
                    " Mbit/s vs " + fixed(med(theirs, &RunFigures::psnr), 2) + " at " +
                    fixed(med(theirs, &RunFigures::mbps), 1) + ")",
                med(ours, &RunFigures::psnr) >= med(theirs, &RunFigures::psnr));
        verdict("frame sizes no more uneven than ffmpeg's average-rate run's (CV " +
                    fixed(med(ours, &RunFigures::sizeCv), 2) + " vs " +
                    fixed(med(theirs, &RunFigures::sizeCv), 2) + ")",
                med(ours, &RunFigures::sizeCv) <= med(theirs, &RunFigures::sizeCv));
    }
    printf1("\n");
    for (auto& v : verdicts) printf1("%s\n", v.c_str());
    return allMet;
}

// Content drawn in many requests per change (MarkedChanges): how many
// pictures each change gives, whether any decoded picture shows a change half
// drawn, and the latency, at the largest size and at 1920x1080, at the rate of
// change of a busy desktop and at the capture's highest rate.
bool runWhole(const Options& options) {
    printf1(
        "machine: nproc=%ld load(1 min)=%s; window %.0f s per case, \"best\", fills of 110 requests a "
        "change\n",
        sysconf(_SC_NPROCESSORS_ONLN), loadAverage().c_str(), options.seconds);
    printf1(
        "| size | content | changes drawn/s | captured/s | sent/s | decoded/s | pictures per change | torn | "
        "same change "
        "again | capture→decoded median / p99 ms | change→decoded median / p99 ms | CPU cores | load |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    bool allMet = true;
    for (auto [w, h] : {std::pair{2388, 1668}, std::pair{1920, 1080}}) {
        if (options.onlyWidth && (w != options.onlyWidth || h != options.onlyHeight)) continue;
        testing::XvfbServer xvfb(testing::XvfbOptions{w, h, w, h});
        checked(xvfb);
        for (auto [content, changes] :
             {std::pair{"fills", 62.0}, std::pair{"fills", 120.0}, std::pair{"fills-split", 62.0}}) {
            for (int run = 0; run < options.runs; ++run) {
                Animation animation(xvfb.display(), w, h, changes, options.verbose, content);
                auto f = runOurs(xvfb.display(), w, h, sender::StreamQuality::best, content, options.seconds,
                                 options);
                double drawn = animation.finish();
                double perChange =
                    f.changesCovered > 0 ? double(f.whole + f.torn) / double(f.changesCovered) : 0;
                // The goals: at a busy desktop's rate, one whole picture per
                // change within the latency goals; at 120 changes a second,
                // a picture of each. A change sent in parts with pauses
                // between them is shown for what it gives.
                const bool largest = w == 2388;
                bool met = f.ok;
                if (std::string(content) == "fills" && changes < 100)
                    met = met && f.torn == 0 && perChange >= 0.95 && perChange <= 1.05 &&
                          f.changeMedian <= (largest ? 15 : 10) && f.changeP99 <= (largest ? 25 : 20);
                else if (std::string(content) == "fills")
                    met = met && f.capturedFps >= 0.95 * drawn;
                allMet = allMet && met;
                printf1(
                    "| %dx%d | %s | %.1f | %.1f | %.1f | %.1f | %.3f | %ld | %ld | %.1f / %.1f | %.1f / %.1f "
                    "| %.2f | "
                    "%s |%s\n",
                    w, h, content, drawn, f.capturedFps, f.fps, f.decodedFps, perChange, f.torn, f.sameChange,
                    f.median, f.p99, f.changeMedian, f.changeP99, f.cores, f.load.c_str(),
                    met ? "" : " MISSED");
            }
        }
    }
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
        mac.takeDeliveries();  // not kept here: the run must not grow by itself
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
    if (role == "device" && (argc == 5 || argc == 6))
        return runDevice(std::atoi(argv[3]), std::atoi(argv[4]), argc == 6 ? argv[5] : "");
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
        if (a == "stream" || a == "memory" || a == "rate" || a == "whole" || a == "all")
            options.mode = a;
        else if (a == "--seconds")
            options.seconds = std::atof(next().c_str());
        else if (a == "--frames")
            options.frames = std::atol(next().c_str());
        else if (a == "--size")
            std::sscanf(next().c_str(), "%dx%d", &options.onlyWidth, &options.onlyHeight);
        else if (a == "--quality")
            options.onlyQuality = next();
        else if (a == "--runs")
            options.runs = std::max(1, std::atoi(next().c_str()));
        else if (a == "--beside-compile")
            options.besideCompile = std::atoi(next().c_str());
        else if (a == "--settle")
            std::sscanf(next().c_str(), "%ld,%ld", &options.settleQuietUs, &options.settleCapUs);
        else if (a == "--verbose" || a == "-v")
            options.verbose = true;
        else if (a == "--glibc-malloc-defaults")
            options.pinMmapThreshold = false;
        else {
            std::cerr << "usage: bench_pipeline [stream|memory|rate|whole|all] [--seconds S] [--frames N] "
                         "[--size WxH] "
                         "[--quality best|fast] [--runs N] [--beside-compile N] [--settle QUIET_US,CAP_US] "
                         "[--glibc-malloc-defaults] [--verbose]\n";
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
        if (options.mode == "whole" || options.mode == "all") met = runWhole(options) && met;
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
