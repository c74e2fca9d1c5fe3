#pragma once
// The H.264 compression session over libx264: real-time, no B-frames and no
// frame delay, so each picture comes out as one access unit as soon as it is
// encoded. Each frame's quantiser comes from a rate control that follows the
// presentation times, and no frame exceeds the configured size. Encoding runs
// on the encoder's own thread; outputs are posted to the delivery executor
// (the sender's queue).

#include <memory>
#include <string>

#include "core/Executor.h"
#include "platform/video/VideoEncoder.h"

namespace sv::video {

struct EncoderConfig {
    int width = 0;  // even, in pixels
    int height = 0;
    int averageBitRate = 18'000'000;  // bits per second
    int expectedFrameRate = 60;
    int maxKeyFrameInterval = 3600;                        // frames
    Duration maxKeyFrameIntervalDuration = seconds(60.0);  // on the delivery executor's steady clock
    // Quantiser of the session's first frame, before the rate control has
    // seen what the content costs; as a key frame it comes out two steps
    // finer (24). That holds a still screen well until its first change,
    // which encodes the whole picture again at the quantiser the content
    // gets (14 for most desktops). A finer first frame only costs on busy
    // content: its budget is paid back by coarse frames after it, and its
    // fine detail stays wherever later frames skip, which on noisy content
    // is noise that no longer matches the picture (grain at 1920x1080 was
    // 0.04 dB further from the screen over the next 10 s at 20).
    int firstFrameQp = 26;
    // The most bytes one output's Annex B may take (0: no bound). A frame
    // that comes out larger is encoded again, as a key frame at a coarser
    // quantiser, until it fits.
    std::size_t maxFrameBytes = 0;
    // An x264 preset name. "ultrafast" with arithmetic coding and the
    // deblocking filter back on was measured at 25-35 % less CPU than
    // "superfast" at the same bit rate and as good a picture (bench_options).
    const char* speedPreset = "ultrafast";
    int threads = 0;                        // slice threads; 0 picks from the machine's cores
    // Pictures waiting for the encoder beyond this are dropped, oldest first;
    // a forced key frame among them moves to the next picture. One: a picture
    // waits at most behind the one being encoded, so under load fewer frames
    // go out, never older ones.
    int maxQueuedPictures = 1;
    // Further x264 options, "name=value" pairs separated by ':' as x264's
    // command line takes them (for measuring alternatives; empty in use).
    std::string x264Options;
};

class H264Encoder final : public VideoEncoder {
  public:
    // The encoder, or null with `error` set when the configuration is refused
    // or libx264 cannot open a session. `delivery` must outlive the encoder.
    static std::unique_ptr<H264Encoder> create(const EncoderConfig& config, Executor& delivery,
                                               OutputHandler onOutput, std::string& error);
    ~H264Encoder() override;  // invalidates and joins the encoder thread
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // Pictures of another size than the encoder's (a replay after a resize)
    // are scaled to it; BGRA pictures are converted to NV12 first.
    void encode(PicturePtr picture, SteadyTime presentationTime, bool forceKeyFrame,
                std::any context = {}) override;
    void invalidate() override;
    int width() const override;
    int height() const override;
    const EncoderConfig& config() const;
    // The slice threads libx264 runs with (the configured count, or the one
    // picked from the machine's cores).
    int sliceThreads() const;

    // Pictures submitted and not yet taken up by the encoder thread.
    int queuedPictures() const;

    struct Impl;

  private:
    explicit H264Encoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace sv::video
