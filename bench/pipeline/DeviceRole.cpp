#include "DeviceRole.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "device-sim/DecoderVideoSink.h"
#include "device-sim/DeviceSimulator.h"
#include "platform/video/PictureConvert.h"
#include "platform/video/Psnr.h"
#include "video/MarkedChanges.h"
#include "video/SyntheticScene.h"

namespace sv::bench {

namespace {

struct Window {
    std::mutex mutex;
    double startedAt = 0;
    long frames = 0, keyFrames = 0, decoded = 0, problems = 0, protocolErrors = 0;
    long long bytes = 0;
    std::vector<double> latencies;
    // Each decoded picture's `cap` (of the frame it came from) and latency.
    std::vector<std::pair<long long, double>> byCap;
    long long lastCap = 0;
    std::vector<double> arrivals;         // capture to arrival, before decoding
    std::vector<video::PicturePtr> kept;  // every 30th decoded picture
    long seen = 0;
    // "fills": what each decoded picture's two marks say.
    long whole = 0, torn = 0, repeats = 0, advanced = 0;
    int lastNumber = -1;

    void reset() {
        std::lock_guard lock(mutex);
        startedAt = nowSeconds();
        frames = keyFrames = decoded = problems = protocolErrors = 0;
        bytes = 0;
        latencies.clear();
        byCap.clear();
        arrivals.clear();
        kept.clear();
        seen = 0;
        whole = torn = repeats = advanced = 0;
        lastNumber = -1;
    }
    // A picture of a change drawn in many requests: whole when both marks
    // show the same number; a number shown again is a second picture of one
    // change; the numbers passed tell how many changes the pictures covered.
    void mark(const video::Picture& picture) {
        auto marks = video::testing::readChangeMarks(picture);
        std::lock_guard lock(mutex);
        if (!marks.whole()) {
            ++torn;
            return;
        }
        ++whole;
        if (lastNumber >= 0) {
            int step =
                (marks.first - lastNumber + video::testing::kMarkModulus) % video::testing::kMarkModulus;
            if (step == 0) ++repeats;
            advanced += step;
        }
        lastNumber = marks.first;
    }
    void keep(const video::Picture& picture) {
        std::lock_guard lock(mutex);
        if (seen++ % 30 != 0 || kept.size() >= 24) return;
        auto copy = video::Picture::allocate(video::PixelFormat::NV12, picture.width(), picture.height());
        if (video::convertToNV12(picture, *copy)) kept.push_back(copy);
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
                    arrivals.push_back(double(e.video->receivedMs - e.video->captureMs));
                }
                if (!e.problem.empty()) ++problems;
                break;
            case devicesim::EventKind::VideoDecoded:
                ++decoded;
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
    std::string report(const std::vector<video::PicturePtr>& sources) {
        std::lock_guard lock(mutex);
        // The window ends now: the comparisons below take a while at large
        // sizes, and frames still arriving meanwhile wait for the lock.
        double seconds = nowSeconds() - startedAt;
        double psnrSum = 0, psnrMin = 0;
        int compared = 0;
        for (const auto& picture : kept) {
            double q = bestPsnr(*picture, sources);
            if (q <= 0) continue;
            psnrMin = compared == 0 ? q : std::min(psnrMin, q);
            psnrSum += q;
            ++compared;
        }
        std::vector<double> sorted = latencies, arrived = arrivals;
        std::sort(sorted.begin(), sorted.end());
        std::sort(arrived.begin(), arrived.end());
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
            "psnrMin=%.2f psnrSamples=%d whole=%ld torn=%ld repeats=%ld advanced=%ld",
            seconds, frames, keyFrames, decoded, bytes, at(sorted, 0.5), at(sorted, 0.99),
            sorted.empty() ? 0.0 : sorted.back(), at(arrived, 0.5), at(arrived, 0.99), problems,
            protocolErrors, compared ? psnrSum / compared : 0.0, psnrMin, compared, whole, torn, repeats,
            advanced);
        return line;
    }
};

}  // namespace

std::vector<video::PicturePtr> sourcePictures(int width, int height, const std::string& content) {
    std::vector<video::PicturePtr> pictures;
    if (content != "screen" && content != "grain") return pictures;
    video::testing::SyntheticScene scene(width, height);
    for (int i = 0; i < 16; ++i)
        pictures.push_back(content == "grain" ? scene.grainFrame(i) : scene.frame(i));
    return pictures;
}

double bestPsnr(const video::Picture& decoded, const std::vector<video::PicturePtr>& sources) {
    double best = 0;
    for (const auto& source : sources) {
        if (source->width() != decoded.width() || source->height() != decoded.height()) continue;
        if (auto q = video::psnr(*source, decoded)) best = std::max(best, q->all);
    }
    return best;
}

int runDevice(int width, int height, const std::string& content) {
    std::string error;
    auto decoder = devicesim::DecoderVideoSink::create(error);
    if (!decoder) {
        std::cerr << "device: no decoder: " << error << "\n";
        return 1;
    }
    devicesim::SimulatorConfig config;
    config.pairingCode = "123456";
    config.deviceName = "Bench iPad";
    config.screen.pixelsWide = width;
    config.screen.pixelsHigh = height;
    config.screen.device = "Bench iPad";
    config.pingInterval = std::chrono::seconds(1);  // keeps the session's watchdog content
    config.keepVideoPayloads = false;
    config.videoSink = decoder;
    devicesim::DeviceSimulator sim(config);
    Window window;
    window.reset();
    sim.events().setObserver([&](const devicesim::Event& e) { window.observe(e); });
    if (content.rfind("fills", 0) == 0)
        decoder->setPictureObserver(
            [&](const devicesim::VideoFrameInfo&, const video::Picture& picture) { window.mark(picture); });
    else if (!content.empty())
        decoder->setPictureObserver(
            [&](const devicesim::VideoFrameInfo&, const video::Picture& picture) { window.keep(picture); });
    auto sources = sourcePictures(width, height, content);
    std::cout << "port " << sim.start() << std::endl;
    std::string command;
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
