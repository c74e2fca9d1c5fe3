#pragma once
// Chooses each frame's quantiser so that the stream's average bit rate follows
// wall-clock time rather than a frame count: pictures arrive only when the
// screen changes, anywhere from a few to 120 a second, and each one may spend
// the share of the budget that the time since the previous one earned.

#include <cstdint>

#include "core/Time.h"

namespace sv::video {

class RealTimeRateControl {
  public:
    struct Limits {
        int firstQp = 26;  // before any frame has been seen (see EncoderConfig::firstFrameQp)
        int minQp = 14;    // finer than this buys nothing a viewer sees
        int maxQp = 51;
        // The quantiser of a key frame below the one of its delta frames:
        // a key frame's detail stays on screen until the next one.
        int keyFrameOffset = 2;
    };

    explicit RealTimeRateControl(double bitsPerSecond) : RealTimeRateControl(bitsPerSecond, Limits{}) {}
    RealTimeRateControl(double bitsPerSecond, Limits limits);

    // The quantiser for the next picture.
    int quantiserFor(bool keyFrame);
    // What the picture presented at `when` cost, at the quantiser it got
    // (presentation times only go forward; an earlier one counts as no time).
    void frameDone(SteadyTime when, std::int64_t bits, int qp, bool keyFrame);

    double bitsPerSecond() const { return target_; }
    // Bits spent beyond the budget earned so far (negative: under budget).
    double debtBits() const { return debt_; }

  private:
    double secondsSinceLast(SteadyTime when) const;

    double target_;
    Limits limits_;
    bool started_ = false;
    SteadyTime last_{};
    double debt_ = 0;
    // The logarithm of what the content lately cost per second, in bits at
    // quantiser 0 (an exponentially weighted average over the frames).
    double log2Complexity_ = 0;
    bool haveComplexity_ = false;
    bool haveDeltaFrame_ = false;
    double qp_ = 0;
    double lastSample_ = 0;
};

}  // namespace sv::video
