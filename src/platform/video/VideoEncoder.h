#pragma once
// A video compression session as the sender sees it: pictures go in on the
// caller's thread, one output per picture comes back on the delivery executor.
// H264Encoder is the real one; tests of the sender may put a fake behind this.

#include <any>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/Time.h"
#include "platform/video/Picture.h"

namespace sv::video {

enum class EncodeStatus {
    Ok,
    Dropped,     // the encoder fell behind and skipped this picture for a newer one
    BadPicture,  // the picture's planes cannot be read
    Failed,      // the codec refused the picture
    TooLarge,    // not even the coarsest encoding fits the frame bound
};

struct EncodedFrame {
    EncodeStatus status = EncodeStatus::Failed;
    bool keyFrame = false;
    // One access unit as the device reads it: on a key frame the sequence and
    // picture parameter sets first, then every unit of the frame, each behind
    // 00 00 00 01. Empty unless the status is Ok.
    std::vector<std::uint8_t> annexB;
    SteadyTime captureTime{};  // the submitted picture's capture time
    // Where the encoder's time went (real time, for the benchmarks): waiting
    // behind the picture before, and encoding this one (re-encodes included).
    Duration waited{};
    Duration encoding{};
    int qp = 0;  // the quantiser the frame was coded with
    std::any context;          // handed to encode() with the picture, returned untouched
};

class VideoEncoder {
  public:
    // Runs on the delivery executor given at creation.
    using OutputHandler = std::function<void(EncodedFrame&&)>;

    virtual ~VideoEncoder() = default;
    // Queues one picture and returns at once. Every call yields exactly one
    // output, in submission order, until invalidate(). `presentationTime` is
    // when the picture is shown (steady clock, going forward): the rate
    // control spends the budget by it.
    virtual void encode(PicturePtr picture, SteadyTime presentationTime, bool forceKeyFrame,
                        std::any context = {}) = 0;
    // Stops the session: later encode() calls are ignored and no output is
    // delivered any more, also for pictures still queued. Called on the
    // delivery executor, it also guarantees that no output handler runs after
    // it returns.
    virtual void invalidate() = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
};

}  // namespace sv::video
