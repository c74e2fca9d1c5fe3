// Our encoder under different x264 settings, on the same pictures at the same
// presentation times (60 a second) and budget: encode time per frame, CPU per
// frame, bit rate and the decoded picture's PSNR against its source.
//
//   build/dev/bench/video/bench_options [--size WxH] [--frames N] [--content screen|grain]
//       [--bitrate B] preset,threads[,x264 options] ...
//   e.g. bench_options superfast,6 ultrafast,6 veryfast,6 superfast,6,intra-refresh=1
// Each picture is submitted when the previous one is out (the sender's
// pattern), so the time per frame is the encoder's latency.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/SerialQueue.h"
#include "platform/video/H264Decoder.h"
#include "platform/video/H264Encoder.h"
#include "platform/video/Psnr.h"
#include "video/SyntheticScene.h"

using namespace sv;
using namespace sv::video;

namespace {

// Runs each encoder variant from the command line over one shared set of pictures and prints a
// Markdown table row for it. Encoding goes in lockstep: a frame is submitted, and the loop waits
// until the callback has stored its output. Only after the CPU clock is read are the stored frames
// decoded in order and compared with their sources, so quality measurement does not add to the
// encoding cost. The position in the output list is what ties a frame to its picture.
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Variant {
    std::string preset;
    int threads = 0;
    std::string options;
};

// Splits at the first two commas only, so the options keep any commas of their own.
// "superfast,6,intra-refresh=1" gives the preset, 6 and the rest; missing parts leave 0 threads
// and no options.
Variant parseVariant(const std::string& text) {
    Variant v;
    std::istringstream in(text);
    std::string part;
    std::getline(in, v.preset, ',');
    if (std::getline(in, part, ',')) v.threads = std::atoi(part.c_str());
    std::getline(in, v.options);
    return v;
}

// Nearest rank on a sorted copy, leaving the caller's order alone. For 240 values the median is
// index 120 and 0.99 gives index 237; an empty list gives 0.
double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    int width = 2388, height = 1668, frames = 240, bitRate = 18'000'000;
    std::string content = "screen";
    std::vector<Variant> variants;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances i past the value, so the main loop does not take it for a variant. Without a
        // following argument it yields an empty string.
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--size")
            std::sscanf(next().c_str(), "%dx%d", &width, &height);
        else if (a == "--frames")
            frames = std::atoi(next().c_str());
        else if (a == "--content")
            content = next();
        else if (a == "--bitrate")
            bitRate = std::atoi(next().c_str());
        else
            variants.push_back(parseVariant(a));
    }
    if (variants.empty()) variants.push_back({"superfast", 0, ""});

    testing::SyntheticScene scene(width, height);
    std::vector<PicturePtr> pictures;
    for (int i = 0; i < 60; ++i)
        pictures.push_back(content == "grain" ? scene.grainFrame(i) : scene.frame(i));
    std::printf("%dx%d %s, %d frames at 60 a second, %.0f Mbit/s\n", width, height, content.c_str(), frames,
                bitRate / 1e6);
    std::printf(
        "| preset | threads | options | encode ms median | p99 | CPU ms/frame | Mbit/s | PSNR mean dB | "
        "PSNR min dB | key frames | largest frame KB |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Variant& v : variants) {
        SerialQueue queue("bench.sender");
        std::mutex mutex;
        std::condition_variable done;
        std::vector<EncodedFrame> outputs;
        EncoderConfig config;
        config.width = width;
        config.height = height;
        config.averageBitRate = bitRate;
        config.speedPreset = v.preset.c_str();
        config.threads = v.threads;
        config.x264Options = v.options;
        config.maxFrameBytes = 1'048'494;
        std::string error;
        auto encoder = H264Encoder::create(
            config, queue,
            [&](EncodedFrame&& f) {
                std::lock_guard lock(mutex);
                outputs.push_back(std::move(f));
                done.notify_all();
            },
            error);
        // A refused variant still gets a row with the reason, and the sweep goes on.
        if (!encoder) {
            std::printf("| %s | %d | %s | refused: %s |\n", v.preset.c_str(), v.threads, v.options.c_str(),
                        error.c_str());
            continue;
        }
        double cpu0 = processCpuSeconds();
        for (int i = 0; i < frames; ++i) {
            auto when = SteadyTime{} + std::chrono::microseconds(16'667LL * i);
            // The last argument is true for one frame only, halfway through: frame 120 of 240.
            encoder->encode(pictures[std::size_t(i) % pictures.size()], when, i == frames / 2);
            std::unique_lock lock(mutex);
            // Waiting for exactly i + 1 outputs keeps outputs[i] the encoding of submission i,
            // which the comparison below relies on.
            done.wait(lock, [&] { return outputs.size() == std::size_t(i) + 1; });
        }
        double cpu = processCpuSeconds() - cpu0;
        // Each variant gets a new decoder, so no reference pictures carry over from the one
        // before.
        auto decoder = H264Decoder::create(error);
        std::vector<double> times, quality;
        double bytes = 0, largest = 0;
        int keys = 0;
        for (int i = 0; i < frames; ++i) {
            const EncodedFrame& f = outputs[std::size_t(i)];
            // Frames without an Ok status stay out of the times, bytes and quality, and are not
            // decoded.
            if (f.status != EncodeStatus::Ok) continue;
            times.push_back(std::chrono::duration<double, std::milli>(f.encoding).count());
            bytes += double(f.annexB.size());
            largest = std::max(largest, double(f.annexB.size()));
            keys += f.keyFrame ? 1 : 0;
            std::vector<DecodedPicture> shown;
            // Quality is sampled only when decoding yields exactly one picture and psnr returns a
            // value, so the mean may cover fewer frames than were encoded.
            if (decoder && decoder->decode(f.annexB, shown, error) && shown.size() == 1)
                if (auto q = psnr(*pictures[std::size_t(i) % pictures.size()], *shown[0].picture))
                    quality.push_back(q->all);
        }
        double mean = 0;
        for (double q : quality) mean += q;
        mean = quality.empty() ? 0 : mean / double(quality.size());
        // The thread column shows the encoder's own count, not the requested one. The rate divides
        // by playing time: 240 frames last 4 s, so 9,000,000 bytes make 18 Mbit/s.
        std::printf("| %s | %d | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %d | %.0f |\n", v.preset.c_str(),
                    encoder->sliceThreads(), v.options.empty() ? "-" : v.options.c_str(),
                    percentile(times, 0.5), percentile(times, 0.99), cpu * 1000 / frames,
                    bytes * 8 / (frames / 60.0) / 1e6, mean,
                    quality.empty() ? 0 : *std::min_element(quality.begin(), quality.end()), keys, largest / 1024);
        // Shows each finished row at once, even when output goes to a file or pipe.
        std::fflush(stdout);
    }
    return 0;
}
