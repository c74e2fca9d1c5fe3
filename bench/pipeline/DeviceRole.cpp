/*
 * Runs the simulated device in its own process and measures the video it receives, one window at a
 * time. The simulator's events, the recording sink and the picture observer all feed one Window,
 * whose mutex guards the counters and lists. runDevice() reads commands from stdin: "mark"
 * restarts the window, and "report" turns it into one line of figures. For content with source
 * pictures, the report decodes the recorded stream again and compares each counted picture with
 * the nearest source, so that work stays out of the live decoding path.
 */
#include "DeviceRole.h"

#include <libyuv/compare.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "device-sim/DecoderVideoSink.h"
#include "device-sim/DeviceSimulator.h"
#include "platform/video/H264Decoder.h"
#include "platform/video/PictureConvert.h"
#include "platform/video/Psnr.h"
#include "video/MarkedChanges.h"
#include "video/SyntheticScene.h"

namespace sv::bench {

namespace {

// Hands every frame to `record` on its way to the decoder.
class RecordingSink final : public devicesim::VideoSink {
  public:
    RecordingSink(std::shared_ptr<devicesim::VideoSink> inner,
                  std::function<void(const devicesim::VideoFrameInfo&)> record)
        : inner_(std::move(inner)), record_(std::move(record)) {}
    devicesim::DecodeResult decode(const devicesim::VideoFrameInfo& frame) override {
        // Recorded before decoding, so a unit is kept whatever the decoder makes of it.
        record_(frame);
        return inner_->decode(frame);
    }
    void reset() override { inner_->reset(); }

  private:
    std::shared_ptr<devicesim::VideoSink> inner_;
    std::function<void(const devicesim::VideoFrameInfo&)> record_;
};

// State of the current measurement window. The methods take the mutex themselves, so a caller must
// not hold it when calling them; the "latencies" command, which reads byCap directly, locks it
// itself.
struct Window {
    std::mutex mutex;
    double startedAt = 0;
    long frames = 0, keyFrames = 0, decoded = 0, problems = 0, protocolErrors = 0;
    long long bytes = 0;
    std::vector<double> latencies;
    // Each decoded picture's `cap` (of the frame it came from) and latency.
    std::vector<std::pair<long long, double>> byCap;
    // Set by each Video event that carries frame details and paired with the latency of the next
    // VideoDecoded event, so the pairing relies on a frame's two events arriving one after the
    // other.
    long long lastCap = 0;
    std::vector<double> arrivals;  // capture to arrival, before decoding
    std::vector<double> sizes;     // each frame's Annex B bytes
    // Every frame received on the connection, for the PSNR of the window's
    // pictures (decoded again at the report, from the stream's first key frame).
    std::vector<std::vector<std::uint8_t>> units;
    std::size_t firstUnit = 0;  // the window's first
    // "fills": what each decoded picture's two marks say.
    long whole = 0, torn = 0, repeats = 0, advanced = 0;
    // The number on the last whole picture, or -1 before the window's first one, which therefore
    // counts as neither a repeat nor an advance.
    int lastNumber = -1;

    void reset() {
        std::lock_guard lock(mutex);
        startedAt = nowSeconds();
        frames = keyFrames = decoded = problems = protocolErrors = 0;
        bytes = 0;
        latencies.clear();
        byCap.clear();
        arrivals.clear();
        sizes.clear();
        // The units are kept and only the starting index moves: frames of the new window may refer
        // to pictures sent before it, so the later decode has to begin at the first unit.
        firstUnit = units.size();
        whole = torn = repeats = advanced = 0;
        lastNumber = -1;
    }
    // A picture of a change drawn in many requests: whole when both marks
    // show the same number; a number shown again is a second picture of one
    // change; the numbers passed tell how many changes the pictures covered.
    void mark(const video::Picture& picture) {
        // The marks are read before locking, so the pixel work does not hold up the other users of
        // the window.
        auto marks = video::testing::readChangeMarks(picture);
        std::lock_guard lock(mutex);
        if (!marks.whole()) {
            ++torn;
            return;
        }
        ++whole;
        if (lastNumber >= 0) {
            // Adding the modulus keeps the step from going negative when the number wraps: with a
            // modulus M, going from M-1 to 2 gives (2 - (M-1) + M) % M = 3. Steps are known only
            // modulo M, so a jump of exactly M would look like a repeat.
            int step =
                (marks.first - lastNumber + video::testing::kMarkModulus) % video::testing::kMarkModulus;
            if (step == 0) ++repeats;
            advanced += step;
        }
        lastNumber = marks.first;
    }
    void record(const std::vector<std::uint8_t>& annexB) {
        std::lock_guard lock(mutex);
        units.push_back(annexB);
    }
    void observe(const devicesim::Event& e) {
        std::lock_guard lock(mutex);
        switch (e.kind) {
            case devicesim::EventKind::Video:
                ++frames;
                if (e.video && e.video->keyFrame) ++keyFrames;
                if (e.video) {
                    lastCap = e.video->captureMs;
                    bytes += static_cast<long long>(e.video->annexBBytes);
                    sizes.push_back(double(e.video->annexBBytes));
                    arrivals.push_back(double(e.video->receivedMs - e.video->captureMs));
                }
                if (!e.problem.empty()) ++problems;
                break;
            case devicesim::EventKind::VideoDecoded:
                ++decoded;
                // A decoded picture without a latency still counts in decoded but adds to neither
                // list, so the lists can be shorter than the count.
                if (e.latencyMs) {
                    latencies.push_back(*e.latencyMs);
                    byCap.emplace_back(lastCap, *e.latencyMs);
                }
                break;
            case devicesim::EventKind::ProtocolError:
                ++protocolErrors;
                break;
            default:
                break;
        }
    }
    // Builds the answer to "report" without resetting anything, so a second report without a
    // "mark" covers the same window, extended to the later moment. With no sources, the PSNR
    // figures stay 0.
    std::string report(const std::vector<video::PicturePtr>& sources) {
        std::lock_guard lock(mutex);
        // The window ends now: the comparisons below take a while at large
        // sizes, and frames still arriving meanwhile wait for the lock.
        double seconds = nowSeconds() - startedAt;
        auto quality = streamPsnr(units, firstUnit, sources);
        std::vector<double> sorted = latencies, arrived = arrivals;
        std::sort(sorted.begin(), sorted.end());
        std::sort(arrived.begin(), arrived.end());
        // Nearest-rank quantile of a sorted list, 0 when it is empty. For four values the median
        // index is 0.5 * 3 + 0.5 = 2, the upper of the middle two; for five values the 0.99
        // quantile gives 4.46, cut to index 4, the largest.
        auto at = [](const std::vector<double>& v, double q) {
            if (v.empty()) return 0.0;
            auto i = static_cast<std::size_t>(q * double(v.size() - 1) + 0.5);
            return v[std::min(i, v.size() - 1)];
        };
        char line[1024];
        std::snprintf(
            line, sizeof line,
            "report seconds=%.3f frames=%ld keyFrames=%ld decoded=%ld bytes=%lld median=%.1f p99=%.1f "
            "max=%.1f arrivalMedian=%.1f arrivalP99=%.1f problems=%ld protocolErrors=%ld psnr=%.2f "
            "psnrMin=%.2f psnrSamples=%d whole=%ld torn=%ld repeats=%ld advanced=%ld sizeCv=%.3f",
            seconds, frames, keyFrames, decoded, bytes, at(sorted, 0.5), at(sorted, 0.99),
            sorted.empty() ? 0.0 : sorted.back(), at(arrived, 0.5), at(arrived, 0.99), problems,
            protocolErrors, quality.mean, quality.min, quality.pictures, whole, torn, repeats, advanced,
            variation(sizes));
        return line;
    }
};

}  // namespace

std::vector<video::PicturePtr> sourcePictures(int width, int height, const std::string& content) {
    std::vector<video::PicturePtr> pictures;
    // An empty result is how other content switches recording and PSNR off: runDevice() installs
    // the RecordingSink only when there are sources, and streamPsnr() returns at once without
    // them.
    if (content != "screen" && content != "grain") return pictures;
    video::testing::SyntheticScene scene(width, height);
    for (int i = 0; i < 16; ++i)
        pictures.push_back(content == "grain" ? scene.grainFrame(i, video::PixelFormat::BGRA)
                                              : scene.frame(i, video::PixelFormat::BGRA));
    return pictures;
}

namespace {
// Squared error over the colour bytes of two opaque BGRA pictures of one
// size, every `rowStep`th row.
std::uint64_t rgbSquaredError(const video::Picture& a, const video::Picture& b, int rowStep) {
    // Multiplying the strides makes libyuv step over the rows between. The row count rounds up so
    // the last partial group still gives its first row: height 10 with step 8 gives 17 / 8 = 2
    // rows, 0 and 8.
    return libyuv::ComputeSumSquareErrorPlane(a.data(0), a.stride(0) * rowStep, b.data(0),
                                              b.stride(0) * rowStep, a.width() * 4,
                                              (a.height() + rowStep - 1) / rowStep);
}
}  // namespace

// Compares in two passes to save time: every candidate on an eighth of the rows, then only the
// winner on all of them. On a tie the earlier source stays. A result of 0 means that nothing could
// be compared, and streamPsnr() leaves such pictures out.
double bestPsnr(const video::Picture& decoded, const std::vector<video::PicturePtr>& sources) {
    auto shown = video::toBgra(decoded);  // opaque, as the device shows it
    if (!shown) return 0;
    // The source it shows: the nearest on every 8th row, then all of it.
    const video::Picture* best = nullptr;
    // Has a meaning only once best is set; the test below therefore checks best first.
    std::uint64_t bestError = 0;
    for (const auto& source : sources) {
        if (source->format() != video::PixelFormat::BGRA || source->width() != shown->width() ||
            source->height() != shown->height())
            continue;
        auto error = rgbSquaredError(*source, *shown, 8);
        if (!best || error < bestError) {
            best = source.get();
            bestError = error;
        }
    }
    if (!best) return 0;
    // The sources' alpha is 255 like the converted picture's: it adds nothing.
    double count = double(shown->width()) * double(shown->height()) * 3;
    auto error = rgbSquaredError(*best, *shown, 1);
    // Identical pictures are handled apart because the formula would divide by zero. Otherwise an
    // average squared error of 1 per colour byte makes error equal to count, giving 10 *
    // log10(65025), about 48.1 dB, and the cap keeps near-identical pictures from exceeding the
    // identical value.
    if (error == 0) return video::kPsnrIdentical;
    return std::min(video::kPsnrIdentical, 10.0 * std::log10(255.0 * 255.0 * count / double(error)));
}

// Uses the sample deviation, dividing by n - 1, so fewer than two values give 0. For 2 and 4 the
// mean is 3 and the squares sum to 2: sqrt(2 / 1) / 3 is about 0.471.
double variation(const std::vector<double>& values) {
    if (values.size() < 2) return 0;
    double mean = 0, squares = 0;
    for (double v : values) mean += v;
    mean /= double(values.size());
    for (double v : values) squares += (v - mean) * (v - mean);
    return mean > 0 ? std::sqrt(squares / double(values.size() - 1)) / mean : 0;
}

StreamPsnr streamPsnr(const std::vector<std::vector<std::uint8_t>>& units, std::size_t firstCounted,
                      const std::vector<video::PicturePtr>& sources) {
    StreamPsnr result;
    if (sources.empty()) return result;
    std::string error;
    // A new decoder for each call, so no reference pictures from an earlier report or from the
    // live decoder take part.
    auto decoder = video::H264Decoder::create(error);
    if (!decoder) return result;
    double sum = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::vector<video::DecodedPicture> pictures;
        decoder->decode(units[i], pictures, error);
        // Skipped only after decoding, since the decoder needs these units as references for the
        // counted ones.
        if (i < firstCounted) continue;
        for (const auto& p : pictures) {
            double q = bestPsnr(*p.picture, sources);
            if (q <= 0) continue;
            // The first counted picture replaces the initial 0, which would otherwise remain the
            // minimum.
            result.min = result.pictures == 0 ? q : std::min(result.min, q);
            sum += q;
            ++result.pictures;
        }
    }
    if (result.pictures > 0) result.mean = sum / result.pictures;
    return result;
}

// Returns 1 when no decoder can be made and 0 once stdin closes. The sinks and observers are
// installed before the simulator starts, so the first frame is already recorded; streamPsnr()
// depends on having the stream from its start.
int runDevice(int width, int height, const std::string& content) {
    std::string error;
    auto decoder = devicesim::DecoderVideoSink::create(error);
    if (!decoder) {
        std::cerr << "device: no decoder: " << error << "\n";
        return 1;
    }
    devicesim::SimulatorConfig config;
    // The same text that MacSide::start() hands to MacSender::create(); change both together.
    config.pairingCode = "123456";
    config.deviceName = "Bench iPad";
    config.screen.pixelsWide = width;
    config.screen.pixelsHigh = height;
    config.screen.device = "Bench iPad";
    config.pingInterval = std::chrono::seconds(1);  // keeps the session's watchdog content
    config.keepVideoPayloads = false;
    config.videoSink = decoder;
    Window window;
    window.reset();
    auto sources = sourcePictures(width, height, content);
    // A prefix test, so any content name that begins with "fills" has its marks read.
    // sourcePictures() returns nothing for those names, so marks and recording are not used
    // together.
    if (content.rfind("fills", 0) == 0)
        decoder->setPictureObserver(
            [&](const devicesim::VideoFrameInfo&, const video::Picture& picture) { window.mark(picture); });
    if (!sources.empty())
        config.videoSink = std::make_shared<RecordingSink>(
            decoder, [&](const devicesim::VideoFrameInfo& frame) { window.record(frame.annexB); });
    // Declared after window and sources, so it is destroyed before them; the observers refer to
    // window.
    devicesim::DeviceSimulator sim(config);
    sim.events().setObserver([&](const devicesim::Event& e) { window.observe(e); });
    // std::endl flushes, which matters when stdout is a pipe: the process at the other end waits
    // for this line, and for each answer below, before it goes on.
    std::cout << "port " << sim.start() << std::endl;
    std::string command;
    // A command that matches none of the names gets no answer.
    while (std::getline(std::cin, command)) {
        if (command == "mark") {
            window.reset();
            std::cout << "ok" << std::endl;
        } else if (command == "report") {
            std::cout << window.report(sources) << std::endl;
        } else if (command == "latencies") {
            std::lock_guard lock(window.mutex);
            std::cout << "latencies";
            for (auto [cap, ms] : window.byCap) std::cout << ' ' << cap << ':' << ms;
            std::cout << std::endl;
        }
    }
    sim.stop();
    return 0;
}

}  // namespace sv::bench
