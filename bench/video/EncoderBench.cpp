// Per-frame cost of our H.264 encoder against Debian's ffmpeg CLI encoding the
// same raw NV12 frames with libx264 zerolatency at the same size and rate.
//
//   build/dev/bench/video/bench_video --benchmark_counters_tabular=true
//
// Sizes are the device's; "fast" encodes at half of it, as the session does.
// Ours: each frame is submitted and its output awaited (the sender's pattern:
// latency). ffmpeg: frames are piped in as fast as it reads them
// (throughput); its start-up is measured with a one-frame run and subtracted.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/SerialQueue.h"
#include "platform/video/H264Encoder.h"
#include "video/SyntheticScene.h"

// Measures per-frame time and CPU of two encoders on the same generated pictures. The in-process
// benchmark hands over one frame at a time and blocks until its callback has counted the output,
// so the mutex, condition variable and counters link the benchmark thread to the encoder's
// callback. The other spawns ffmpeg, pipes packed frames to its stdin and takes the child's times
// once it exits. Both get their sizes and rates from one quality table through benchmark
// arguments, and both report manual time per frame, so their rows compare directly.
extern char** environ;

using namespace sv;
using namespace sv::video;

namespace {

// Slice threads for both encoders; SV_BENCH_THREADS overrides to compare.
const int kThreads = [] {
    // Unset, non-numeric, zero and negative values give 6, since atoi returns 0 for text it cannot
    // read. This runs during static initialization, ahead of the benchmark registrations further
    // down that read the result.
    const char* v = std::getenv("SV_BENCH_THREADS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 6;
}();
constexpr int kFrames = 600;

struct Quality {
    const char* name;
    double scale;
    int bitRate;
};
const Quality kQualities[] = {{"best", 1.0, 18'000'000}, {"fast", 0.5, 6'000'000}};

// Truncates, then rounds down to an even number, because NV12 stores one chroma sample pair for
// each 2x2 block. For example 1670 at 0.5 gives 835, then 834.
int evenScaled(int size, double scale) {
    return static_cast<int>(size * scale) / 2 * 2;
}

// Sums CPU time over all threads of this process, so encoder worker threads count. A child process
// is not included, which is why the ffmpeg run takes its figure from wait4.
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A second of distinct frames, cycled.
std::vector<PicturePtr> makeFrames(int w, int h) {
    testing::SyntheticScene scene(w, h);
    std::vector<PicturePtr> frames;
    for (int i = 0; i < 60; ++i) frames.push_back(scene.frame(i));
    return frames;
}

void setLabel(benchmark::State& state, int w, int h, const Quality& q) {
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + " " + q.name + " " +
                   std::to_string(q.bitRate / 1'000'000) + "Mbit/s");
}

// Arguments are full width, full height and an index into kQualities. Pictures and encoder are
// made before the clocks start, so set-up is in neither the time nor the CPU figure.
void BM_OurEncoder(benchmark::State& state) {
    const Quality& q = kQualities[state.range(2)];
    int w = evenScaled(static_cast<int>(state.range(0)), q.scale);
    int h = evenScaled(static_cast<int>(state.range(1)), q.scale);
    auto frames = makeFrames(w, h);
    SerialQueue queue("bench.sender");
    std::mutex mutex;
    std::condition_variable done;
    std::size_t outputs = 0, bytes = 0;
    EncoderConfig config;
    config.width = w;
    config.height = h;
    config.averageBitRate = q.bitRate;
    config.threads = kThreads;
    if (const char* preset = std::getenv("SV_BENCH_PRESET")) config.speedPreset = preset;
    std::string error;
    // The callback holds references to the mutex, condition variable and counters, so these are
    // declared before the encoder and outlive it.
    auto encoder = H264Encoder::create(
        config, queue,
        [&](EncodedFrame&& f) {
            std::lock_guard lock(mutex);
            ++outputs;
            bytes += f.annexB.size();
            done.notify_all();
        },
        error);
    if (!encoder) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::size_t submitted = 0;
    double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        // Presentation times advance 16,667 microseconds a frame, about 60 a second, however fast
        // the loop really runs. The last argument is true for frames 150 and 450 of the 600.
        encoder->encode(frames[submitted % frames.size()],
                        SteadyTime{} + std::chrono::microseconds(16'667 * static_cast<long>(submitted)),
                        submitted % 300 == 150);
        ++submitted;
        std::unique_lock lock(mutex);
        // Keeps at most one frame in flight. The predicate also covers a callback that ran before
        // the wait began. It relies on one callback per submitted frame; with fewer, the wait
        // would not end.
        done.wait(lock, [&] { return outputs == submitted; });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    double cpu = processCpuSeconds() - cpuStart;
    state.counters["cpu_ms/frame"] = cpu * 1000 / static_cast<double>(submitted);
    // Rate as if the frames played at 60 a second: 600 frames totalling 22,500,000 bytes average
    // 37,500 bytes, which is 18 Mbit/s.
    state.counters["Mbit/s@60"] = bytes * 8.0 * 60 / static_cast<double>(submitted) / 1e6;
    setLabel(state, w, h, q);
}

// ok starts false, so the early returns for a failed pipe or spawn already read as failures.
struct FfmpegRun {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    bool ok = false;
};

// Pipes `count` frames through `ffmpeg ... -i pipe:0 ... /dev/null`.
FfmpegRun runFfmpeg(const std::vector<PicturePtr>& frames, int count, int w, int h, int bitRate,
                    int threads) {
    std::vector<std::string> args = {"ffmpeg",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-nostdin",
                                     "-f",
                                     "rawvideo",
                                     "-pix_fmt",
                                     "nv12",
                                     "-s",
                                     std::to_string(w) + "x" + std::to_string(h),
                                     "-framerate",
                                     "60",
                                     "-i",
                                     "pipe:0",
                                     "-c:v",
                                     "libx264",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-preset",
                                     "ultrafast",
                                     "-tune",
                                     "zerolatency",
                                     "-x264-params",
                                     "cabac=1:deblock=1:aq-mode=0",
                                     "-b:v",
                                     std::to_string(bitRate),
                                     "-bf",
                                     "0",
                                     "-g",
                                     "3600"};
    // With 0 the option is left out and ffmpeg picks its own thread count, shown as "auto" in the
    // label.
    if (threads > 0) {
        args.push_back("-threads");
        args.push_back(std::to_string(threads));
    }
    for (const char* a : {"-f", "h264", "-y", "/dev/null"}) args.push_back(a);
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here until the spawn. The
    // null pointer ends the list, as exec requires.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    FfmpegRun run;
    // Close-on-exec keeps the child from inheriting the write end; holding it, ffmpeg would never
    // see end of input. The dup2 below clears the flag on the child's stdin copy.
    if (pipe2(fds, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    pid_t pid = 0;
    auto t0 = std::chrono::steady_clock::now();
    int rc = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the read end gone, a write after ffmpeg dies fails instead of
    // blocking on a full pipe.
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        return run;
    }
    // Tightly packed NV12, as rawvideo expects.
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(w) * h * 3 / 2);
    bool writeOk = true;
    for (int i = 0; i < count && writeOk; ++i) {
        const Picture& p = *frames[static_cast<std::size_t>(i) % frames.size()];
        // Copies row by row because a picture's stride may exceed its width, and the padding must
        // not reach the pipe.
        for (int y = 0; y < h; ++y)
            std::memcpy(&raw[static_cast<std::size_t>(y) * w], p.data(0) + y * p.stride(0), w);
        // Chroma has half the rows, but each is still w bytes wide, as U and V samples alternate.
        for (int y = 0; y < h / 2; ++y)
            std::memcpy(&raw[static_cast<std::size_t>(w) * h + static_cast<std::size_t>(y) * w],
                        p.data(1) + y * p.stride(1), w);
        std::size_t off = 0;
        // A pipe may accept only part of a frame, so writing resumes at off. An interrupted call
        // is retried; any other failure ends both loops.
        while (off < raw.size()) {
            ssize_t n = write(fds[1], raw.data() + off, raw.size() - off);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writeOk = false;
                break;
            }
            off += static_cast<std::size_t>(n);
        }
    }
    // Gives ffmpeg its end of input. This has to precede the wait, or both processes would wait
    // for each other.
    close(fds[1]);
    int status = 0;
    rusage usage{};
    // Reaps the child and fetches the resource usage of that child alone, retrying when a signal
    // interrupts.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                     usage.ru_stime.tv_usec / 1e6;
    run.ok = writeOk && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

void BM_Ffmpeg(benchmark::State& state) {
    const Quality& q = kQualities[state.range(2)];
    int w = evenScaled(static_cast<int>(state.range(0)), q.scale);
    int h = evenScaled(static_cast<int>(state.range(1)), q.scale);
    int threads = static_cast<int>(state.range(3));
    auto frames = makeFrames(w, h);
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        // Both runs pay the same start-up and first frame, so the difference covers kFrames
        // frames. With 0.2 s and 2.0 s, 1.8 s over 600 frames gives 3 ms each.
        FfmpegRun startUp = runFfmpeg(frames, 1, w, h, q.bitRate, threads);
        FfmpegRun full = runFfmpeg(frames, kFrames + 1, w, h, q.bitRate, threads);
        if (!startUp.ok || !full.ok) {
            state.SkipWithError("ffmpeg failed (is Debian's ffmpeg installed?)");
            return;
        }
        wall = (full.wallSeconds - startUp.wallSeconds) / kFrames;
        cpu = (full.cpuSeconds - startUp.cpuSeconds) / kFrames;
        // Already a per-frame time, so the single iteration reads on the same scale as one
        // iteration of our encoder.
        state.SetIterationTime(wall);
    }
    state.counters["cpu_ms/frame"] = cpu * 1000;
    setLabel(state, w, h, q);
    state.SetLabel(std::string("ffmpeg threads=") + (threads ? std::to_string(threads) : "auto") + " " +
                   std::to_string(w) + "x" + std::to_string(h) + " " + q.name);
}

// The order of the arguments must match the state.range indices in the benchmarks. Two sizes and
// two qualities make four rows for ours and eight for ffmpeg, which runs each with kThreads and
// with its own choice.
void sizes(benchmark::internal::Benchmark* b, bool ffmpeg) {
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{2388, 1668}})
        for (int q = 0; q < 2; ++q) {
            if (ffmpeg) {
                b->Args({w, h, q, kThreads});
                b->Args({w, h, q, 0});
            } else {
                b->Args({w, h, q});
            }
        }
}

// Initialized before main, so a write to an ffmpeg that has exited returns an error that runFfmpeg
// can report, where the default signal action would end the whole benchmark.
const bool ignoreSigpipe = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

}  // namespace

BENCHMARK(BM_OurEncoder)->Apply([](auto* b) {
                            sizes(b, false);
                        }) -> UseManualTime() -> Iterations(kFrames) -> Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ffmpeg)->Apply([](auto* b) { sizes(b, true); }) -> UseManualTime() -> Iterations(1)
    -> Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
