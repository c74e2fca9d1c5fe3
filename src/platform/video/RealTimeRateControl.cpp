#include "platform/video/RealTimeRateControl.h"

#include <algorithm>
#include <cmath>

namespace sv::video {

namespace {
// Delta frames' cost is averaged over about this long: long enough to ride
// over one odd frame, short enough to follow a change of content. The
// average is taken of the cost's logarithm, so that a burst of frames that
// cost a thousand times more (noise) is forgotten as fast as any other.
constexpr double kComplexitySeconds = 0.15;
// Overspending is paid back over about this long.
constexpr double kPaybackSeconds = 2.0;
// Unspent budget is kept for at most this long (slow change may spend it on
// its next picture), and overspending counted for at most this long: content
// that not even the coarsest quantiser brings within budget (noise) must not
// leave the screen blurred for seconds after it is gone.
constexpr double kMaxCreditSeconds = 0.5;
constexpr double kMaxDebtSeconds = 0.5;
// A pause of the screen earns nothing beyond this.
constexpr double kMaxInterval = 1.0;
constexpr double kNominalInterval = 1.0 / 60;
}  // namespace

RealTimeRateControl::RealTimeRateControl(double bitsPerSecond, Limits limits)
    : target_(std::max(1.0, bitsPerSecond)), limits_(limits), qp_(limits.firstQp) {}

double RealTimeRateControl::secondsSinceLast(SteadyTime when) const {
    if (!started_) return kNominalInterval;
    double s = std::chrono::duration<double>(when - last_).count();
    return std::clamp(s, 0.0, kMaxInterval);
}

int RealTimeRateControl::quantiserFor(bool keyFrame) {
    if (haveComplexity_) {
        // What the budget allows from now on: the target, less a share of
        // what was overspent (or plus what was saved).
        double wanted = std::clamp(target_ - debt_ / kPaybackSeconds, 0.25 * target_, 2.0 * target_);
        // Bits at quantiser q are about (bits at 0) * 2^(-q/6); the content is
        // taken to cost, per second, what it cost lately.
        double ideal = 6.0 * (log2Complexity_ - std::log2(wanted));
        // Coarser at once when the content got expensive, finer step by step.
        qp_ = std::clamp(ideal, qp_ - 3.0, qp_ + 8.0);
        qp_ = std::clamp(qp_, double(limits_.minQp), double(limits_.maxQp));
    }
    int qp = static_cast<int>(std::lround(qp_)) - (keyFrame ? limits_.keyFrameOffset : 0);
    return std::clamp(qp, limits_.minQp, limits_.maxQp);
}

void RealTimeRateControl::frameDone(SteadyTime when, std::int64_t bits, int qp, bool keyFrame) {
    double interval = secondsSinceLast(when);
    if (!started_ || when > last_) last_ = when;
    started_ = true;
    debt_ += double(bits) - target_ * interval;
    debt_ = std::clamp(debt_, -kMaxCreditSeconds * target_, kMaxDebtSeconds * target_);
    // A key frame costs a whole picture, not what the content's changes cost;
    // it only counts while nothing better is known.
    if (keyFrame && haveDeltaFrame_) return;
    // Bits per second at quantiser 0.
    double sample = std::log2(double(std::max<std::int64_t>(bits, 1))) + qp / 6.0 -
                    std::log2(std::max(interval, 1.0 / 240));
    if (!haveComplexity_) {
        log2Complexity_ = sample;
        lastSample_ = sample;
    } else {
        // One frame far from the others (a finer quantiser that started to
        // code noise, a jump of the content) counts only as far as the one
        // before it agrees: the median of the two and the average.
        double raw = sample;
        sample = std::clamp(log2Complexity_, std::min(raw, lastSample_), std::max(raw, lastSample_));
        lastSample_ = raw;
        double weight = 1.0 - std::exp(-std::max(interval, 1.0 / 240) / kComplexitySeconds);
        log2Complexity_ += weight * (sample - log2Complexity_);
    }
    haveComplexity_ = true;
    if (!keyFrame) haveDeltaFrame_ = true;
}

}  // namespace sv::video
