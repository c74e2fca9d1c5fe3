#include "platform/video/H264Encoder.h"

#include <pthread.h>
#include <x264.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/video/AnnexB.h"
#include "platform/video/PictureConvert.h"
#include "platform/video/RealTimeRateControl.h"

namespace sv::video {

namespace {

struct X264Closer {
    void operator()(x264_t* h) const { x264_encoder_close(h); }
};
using X264Ptr = std::unique_ptr<x264_t, X264Closer>;

// libx264 reports why it refuses a configuration only through its log
// callback; keep the last error line so create() can pass it on.
struct X264Log {
    std::mutex mutex;
    std::string lastError;
};

void onX264Log(void* priv, int level, const char* format, va_list args) {
    if (level > X264_LOG_ERROR) return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    auto* log = static_cast<X264Log*>(priv);
    std::lock_guard lock(log->mutex);
    log->lastError = line;
    while (!log->lastError.empty() && (log->lastError.back() == '\n' || log->lastError.back() == '\r'))
        log->lastError.pop_back();
}

// Outputs are posted to the delivery executor; this token lets a posted output
// find out that the encoder was invalidated in the meantime.
struct Delivery {
    std::atomic<bool> alive{true};
    VideoEncoder::OutputHandler handler;
};

struct Job {
    PicturePtr picture;
    bool forceKeyFrame = false;
    bool dropped = false;  // skipped for a newer picture; still answered in order
    std::any context;
    SteadyTime presentationTime{};
    SteadyTime captureTime{};
    std::chrono::steady_clock::time_point submittedAt{};
};

int defaultThreads() {
    // Slices cost a little quality each; a handful keeps 60 fps at the largest
    // sizes without taking the whole machine.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp(cores / 2, 1u, 6u));
}

}  // namespace

struct H264Encoder::Impl {
    EncoderConfig config;
    Executor& executor;
    std::shared_ptr<Delivery> delivery = std::make_shared<Delivery>();
    std::unique_ptr<X264Log> log = std::make_unique<X264Log>();
    X264Ptr encoder;
    std::vector<std::uint8_t> sps, pps;
    int sliceThreads = 0;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    int waiting = 0;  // jobs not dropped
    bool stopping = false;
    std::thread thread;

    // Encoder thread only.
    std::shared_ptr<Picture> scaled;  // other sizes and BGRA, converted
    std::shared_ptr<Picture> scratch;
    std::shared_ptr<Picture> smoothed, coarse;
    std::int64_t nextPts = 0;
    SteadyTime lastKeyFrameAt{};
    bool sawKeyFrame = false;
    // An encoded frame was not handed out: the device lacks its reference.
    bool keyFrameOwed = false;
    RealTimeRateControl rateControl;

    Impl(const EncoderConfig& c, Executor& e)
        : config(c), executor(e), rateControl(double(c.averageBitRate), limitsFor(c)) {}

    static RealTimeRateControl::Limits limitsFor(const EncoderConfig& c) {
        RealTimeRateControl::Limits l;
        l.firstQp = c.firstFrameQp;
        return l;
    }

    bool open(std::string& error);
    void run();
    EncodedFrame encodeOne(Job& job);
    // One call of the codec; the access unit in `out`, false when it refused.
    bool encodeAt(const Picture& input, bool idr, int qp, EncodedFrame& out);
    const Picture& smoothedCopy(const Picture& input);
    void post(EncodedFrame&& frame);
    void submit(Job job);
    void stop();
};

bool H264Encoder::Impl::open(std::string& error) {
    if (config.width < 2 || config.height < 2 || config.width % 2 || config.height % 2 ||
        config.width > 16384 || config.height > 16384) {
        error =
            "unsupported picture size " + std::to_string(config.width) + "x" + std::to_string(config.height);
        return false;
    }
    if (config.averageBitRate < 1000 || config.expectedFrameRate < 1 || config.maxKeyFrameInterval < 1) {
        error = "unsupported rate settings";
        return false;
    }
    x264_param_t p;
    if (x264_param_default_preset(&p, config.speedPreset, "zerolatency") < 0) {
        error = std::string("unknown x264 preset ") + (config.speedPreset ? config.speedPreset : "(none)");
        return false;
    }
    // Arithmetic coding saves a tenth to a third of the bits of a screen at
    // a small cost, and the deblocking filter keeps coarse frames from looking
    // blocky; the fastest preset turns both off.
    p.b_cabac = 1;
    p.b_deblocking_filter = 1;
    p.pf_log = onX264Log;
    p.p_log_private = log.get();
    p.i_log_level = X264_LOG_ERROR;

    p.i_width = config.width;
    p.i_height = config.height;
    p.i_csp = X264_CSP_NV12;
    p.i_fps_num = static_cast<std::uint32_t>(config.expectedFrameRate);
    p.i_fps_den = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = static_cast<std::uint32_t>(config.expectedFrameRate);
    // With variable-frame-rate input x264 keeps one frame back even under
    // zerolatency; the capture's timing is carried outside the stream anyway.
    p.b_vfr_input = 0;
    p.i_bframe = 0;
    p.rc.i_lookahead = 0;
    p.i_sync_lookahead = 0;
    p.rc.b_mb_tree = 0;
    p.i_threads = config.threads > 0 ? config.threads : defaultThreads();
    p.b_sliced_threads = 1;
    p.i_keyint_max = config.maxKeyFrameInterval;
    p.b_intra_refresh = 0;
    // Parameter sets travel separately and are put in front of every key
    // frame by us; units come out length-prefixed.
    p.b_repeat_headers = 0;
    p.b_annexb = 0;
    p.b_aud = 0;

    // Every frame's quantiser is chosen by RealTimeRateControl: x264's own
    // rate controls count frames at a fixed rate (or, with real timestamps,
    // hold one frame back), while ours arrive only on change. The constant
    // quantiser mode takes a forced quantiser per frame and, unlike the
    // constant quality mode, skips the half-size lookahead analysis that only
    // x264's own rate control needs (nearly half the encoding time at
    // 2388x1668). It clamps a forced quantiser to the range between its key
    // frame and predicted frame quantisers, so those are spread as far as x264
    // allows (factor 10, about 20 steps either side of 33): 13 to 52 holds
    // every quantiser the rate control forces.
    p.rc.i_rc_method = X264_RC_CQP;
    p.rc.i_qp_constant = 33;
    p.rc.f_ip_factor = 10;
    p.rc.f_pb_factor = 10;

    // Adaptive quantisation moves bits from busy blocks to flat ones, which
    // suits film but blurs text, the busiest thing on a screen: off.
    p.rc.i_aq_mode = X264_AQ_NONE;

    // The pictures are BT.601 video range (libyuv's conversion).
    p.vui.b_fullrange = 0;
    p.vui.i_colorprim = 6;
    p.vui.i_transfer = 6;
    p.vui.i_colmatrix = 6;

    // name=value:name=value, as x264's command line takes them.
    std::string options = config.x264Options;
    for (std::size_t at = 0; at < options.size();) {
        std::size_t end = options.find(':', at);
        if (end == std::string::npos) end = options.size();
        std::string pair = options.substr(at, end - at);
        at = end + 1;
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        std::string name = pair.substr(0, eq), value = eq == std::string::npos ? "1" : pair.substr(eq + 1);
        if (x264_param_parse(&p, name.c_str(), value.c_str()) < 0) {
            error = "x264 refused the option " + pair;
            return false;
        }
    }

    if (x264_param_apply_profile(&p, "high") < 0) {
        error = "x264 refused the high profile";
        return false;
    }
    encoder.reset(x264_encoder_open(&p));
    if (!encoder) {
        std::lock_guard lock(log->mutex);
        error = "x264_encoder_open failed" + (log->lastError.empty() ? std::string() : ": " + log->lastError);
        return false;
    }
    x264_param_t actual;
    x264_encoder_parameters(encoder.get(), &actual);
    sliceThreads = actual.i_threads;
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(encoder.get(), &nals, &count) < 0) {
        error = "x264_encoder_headers failed";
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // Units are behind a 4-byte length (b_annexb off).
        if (nals[i].i_payload < 4) continue;
        std::vector<std::uint8_t> unit(nals[i].p_payload + 4, nals[i].p_payload + nals[i].i_payload);
        if (nals[i].i_type == NAL_SPS) sps = std::move(unit);
        if (nals[i].i_type == NAL_PPS) pps = std::move(unit);
    }
    if (sps.empty() || pps.empty()) {
        error = "x264 produced no parameter sets";
        return false;
    }
    thread = std::thread([this] { run(); });
    return true;
}

void H264Encoder::Impl::run() {
    pthread_setname_np(pthread_self(), "video.encoder");
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return stopping || !jobs.empty(); });
            if (stopping) return;
            job = std::move(jobs.front());
            jobs.pop_front();
            if (!job.dropped) --waiting;
        }
        EncodedFrame out;
        if (job.dropped) {
            out.status = EncodeStatus::Dropped;
            out.captureTime = job.captureTime;
            out.context = std::move(job.context);
        } else {
            auto started = std::chrono::steady_clock::now();
            out = encodeOne(job);
            out.waited = std::chrono::duration_cast<Duration>(started - job.submittedAt);
            out.encoding = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - started);
            job.picture.reset();  // give a pooled capture buffer back before the output waits
        }
        if (!delivery->alive.load()) return;
        post(std::move(out));
    }
}

void H264Encoder::Impl::post(EncodedFrame&& frame) {
    executor.post([d = delivery, f = std::make_shared<EncodedFrame>(std::move(frame))] {
        if (d->alive.load()) d->handler(std::move(*f));
    });
}

void H264Encoder::Impl::submit(Job job) {
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        job.captureTime = job.picture ? job.picture->captureTime() : SteadyTime{};
        job.submittedAt = std::chrono::steady_clock::now();
        jobs.push_back(std::move(job));
        ++waiting;
        // Drop the oldest waiting pictures beyond the limit; their key-frame
        // request moves on to the next waiting picture.
        bool owedKeyFrame = false;
        for (Job& queued : jobs) {
            if (queued.dropped) continue;
            if (waiting > std::max(1, config.maxQueuedPictures)) {
                owedKeyFrame = owedKeyFrame || queued.forceKeyFrame;
                queued.dropped = true;
                queued.picture.reset();
                --waiting;
            } else if (owedKeyFrame) {
                queued.forceKeyFrame = true;
                break;
            }
        }
    }
    wake.notify_one();
}

EncodedFrame H264Encoder::Impl::encodeOne(Job& job) {
    EncodedFrame out;
    out.context = std::move(job.context);
    if (!job.picture) {
        out.status = EncodeStatus::BadPicture;
        return out;
    }
    const Picture& src = *job.picture;
    out.captureTime = src.captureTime();
    if (!isReadable(src)) {
        out.status = EncodeStatus::BadPicture;
        return out;
    }
    const Picture* input = &src;
    if (src.format() != PixelFormat::NV12 || src.width() != config.width || src.height() != config.height) {
        // Made on first need: captured pictures come at the encoder's size
        // and format, and a zeroed picture of that size is resident memory.
        if (!scaled) scaled = Picture::allocate(PixelFormat::NV12, config.width, config.height);
        if (!convertToNV12(src, *scaled, &scratch)) {
            out.status = EncodeStatus::BadPicture;
            return out;
        }
        input = scaled.get();
    }

    SteadyTime now = executor.time().steadyNow();
    bool force = job.forceKeyFrame || keyFrameOwed || !sawKeyFrame ||
                 now - lastKeyFrameAt >= config.maxKeyFrameIntervalDuration;
    int qp = rateControl.quantiserFor(force);
    if (!encodeAt(*input, force, qp, out)) {
        out.status = EncodeStatus::Failed;
        keyFrameOwed = true;
        return out;
    }
    // Too large for the link: encoding the picture again as a key frame
    // leaves the frame that is thrown away out of every later reference.
    // Bits grow about twofold every 6 steps of the quantiser.
    const std::size_t limit = config.maxFrameBytes;
    for (int tries = 0; limit > 0 && out.annexB.size() > limit && tries < 4; ++tries) {
        if (qp >= 51) {
            // Not even the coarsest quantiser compresses this picture enough
            // (noise): take the detail out of it first.
            if (input == coarse.get()) break;
            input = &smoothedCopy(*input);
            if (input != coarse.get()) break;
        } else {
            double over = double(out.annexB.size()) / double(limit);
            qp = std::min(51, qp + 1 + static_cast<int>(std::ceil(6.0 * std::log2(over))));
        }
        if (!encodeAt(*input, true, qp, out)) {
            out.status = EncodeStatus::Failed;
            keyFrameOwed = true;
            return out;
        }
    }
    if (limit > 0 && out.annexB.size() > limit) {
        out.annexB.clear();
        out.keyFrame = false;
        out.status = EncodeStatus::TooLarge;
        keyFrameOwed = true;
        return out;
    }
    keyFrameOwed = false;
    if (out.keyFrame) {
        lastKeyFrameAt = now;
        sawKeyFrame = true;
    }
    rateControl.frameDone(job.presentationTime, static_cast<std::int64_t>(out.annexB.size()) * 8, qp,
                          out.keyFrame);
    out.qp = qp;
    out.status = EncodeStatus::Ok;
    return out;
}

bool H264Encoder::Impl::encodeAt(const Picture& input, bool idr, int qp, EncodedFrame& out) {
    x264_picture_t pic;
    x264_picture_init(&pic);
    pic.img.i_csp = X264_CSP_NV12;
    pic.img.i_plane = 2;
    for (int i = 0; i < 2; ++i) {
        pic.img.plane[i] = const_cast<std::uint8_t*>(input.data(i));
        pic.img.i_stride[i] = input.stride(i);
    }
    pic.i_pts = nextPts++;
    pic.i_type = idr ? X264_TYPE_IDR : X264_TYPE_AUTO;
    pic.i_qpplus1 = qp + 1;

    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t picOut;
    int size = x264_encoder_encode(encoder.get(), &nals, &count, &pic, &picOut);
    out.annexB.clear();
    if (size <= 0 || count <= 0) return false;
    out.keyFrame = picOut.b_keyframe != 0;
    out.annexB.reserve(static_cast<std::size_t>(size) + sps.size() + pps.size() + 128);
    if (out.keyFrame) {
        appendUnit(out.annexB, sps);
        appendUnit(out.annexB, pps);
    }
    // The payloads of one call are contiguous in memory.
    appendLengthPrefixedUnits(
        out.annexB, std::span<const std::uint8_t>(nals[0].p_payload, static_cast<std::size_t>(size)));
    return true;
}

// The picture at a sixteenth of its area and back: what survives is what any
// quantiser can carry.
const Picture& H264Encoder::Impl::smoothedCopy(const Picture& input) {
    if (!smoothed)
        smoothed = Picture::allocate(PixelFormat::NV12, std::max(2, config.width / 4 & ~1),
                                     std::max(2, config.height / 4 & ~1));
    if (!coarse) coarse = Picture::allocate(PixelFormat::NV12, config.width, config.height);
    if (!convertToNV12(input, *smoothed, &scratch) || !convertToNV12(*smoothed, *coarse, &scratch))
        return input;
    return *coarse;
}

void H264Encoder::Impl::stop() {
    delivery->alive.store(false);
    {
        std::lock_guard lock(mutex);
        stopping = true;
        jobs.clear();
        waiting = 0;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
}

std::unique_ptr<H264Encoder> H264Encoder::create(const EncoderConfig& config, Executor& delivery,
                                                 OutputHandler onOutput, std::string& error) {
    auto impl = std::make_unique<Impl>(config, delivery);
    impl->delivery->handler = std::move(onOutput);
    if (!impl->open(error)) return nullptr;
    return std::unique_ptr<H264Encoder>(new H264Encoder(std::move(impl)));
}

H264Encoder::H264Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

H264Encoder::~H264Encoder() {
    impl_->stop();
}

void H264Encoder::encode(PicturePtr picture, SteadyTime presentationTime, bool forceKeyFrame,
                         std::any context) {
    impl_->submit(Job{std::move(picture), forceKeyFrame, false, std::move(context), presentationTime, {}});
}

void H264Encoder::invalidate() {
    impl_->stop();
}
int H264Encoder::width() const {
    return impl_->config.width;
}
int H264Encoder::height() const {
    return impl_->config.height;
}
const EncoderConfig& H264Encoder::config() const {
    return impl_->config;
}

int H264Encoder::sliceThreads() const {
    return impl_->sliceThreads;
}

int H264Encoder::queuedPictures() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->waiting;
}

}  // namespace sv::video
