/*
 * Converts the sender's enumerations to and from their text forms and supplies the numbers behind
 * each stream quality. The quality lookups share one scheme: the enumerator's value indexes
 * parallel tables, so the order of the rows must match the order of the enumerators. Parsing a raw
 * string gives nothing when no name matches exactly, which leaves the fallback to the caller.
 */
#include "sender/SenderTypes.h"

#include "core/Text.h"

namespace sv::sender {

const char* toString(MacConnectionPhase phase) {
    switch (phase) {
        case MacConnectionPhase::waiting: return "waiting";
        case MacConnectionPhase::connecting: return "connecting";
        case MacConnectionPhase::secured: return "secured";
        case MacConnectionPhase::streaming: return "streaming";
        case MacConnectionPhase::pairing: return "pairing";
        case MacConnectionPhase::failed: return "failed";
    }
    // Reached when the value matches no enumerator, for instance after a cast from an integer.
    return "unknown";
}

std::string_view rawValue(CaptureMode mode) { return mode == CaptureMode::mirror ? "mirror" : "extend"; }

std::optional<CaptureMode> captureModeFromRaw(std::string_view raw) {
    if (raw == "mirror") return CaptureMode::mirror;
    if (raw == "extend") return CaptureMode::extend;
    return std::nullopt;
}

namespace {
struct QualityRow {
    std::string_view raw;
    std::string_view title;
    std::string_view detail;
};
// Row order is shared with captureScales and averageBitRates below: a new quality needs an entry
// at the same position in all three.
constexpr QualityRow qualityRows[] = {
    {"best", "Best (native)", "Pixel-perfect at the device's native resolution. Highest bandwidth and latency."},
    {"balanced", "Balanced (75%)", "75% capture resolution — noticeably lower latency, slight softness."},
    {"fast", "Fast (50%)", "Half resolution — lowest latency and bandwidth, visibly softer. Good for Wi-Fi."},
};
constexpr double captureScales[] = {1.0, 0.75, 0.5};
constexpr std::int64_t averageBitRates[] = {18'000'000, 10'000'000, 6'000'000};
// No range check: a value outside the enumerators would read past the tables.
std::size_t index(StreamQuality q) { return static_cast<std::size_t>(q); }
}  // namespace

std::string_view rawValue(StreamQuality quality) { return qualityRows[index(quality)].raw; }

std::optional<StreamQuality> streamQualityFromRaw(std::string_view raw) {
    // Searches through rawValue(), so parsing and printing cannot drift apart.
    for (auto q : allStreamQualities)
        if (rawValue(q) == raw) return q;
    return std::nullopt;
}

std::string title(StreamQuality quality) { return tr(qualityRows[index(quality)].title); }
std::string detail(StreamQuality quality) { return tr(qualityRows[index(quality)].detail); }
double captureScale(StreamQuality quality) { return captureScales[index(quality)]; }
std::int64_t averageBitRate(StreamQuality quality) { return averageBitRates[index(quality)]; }

// Drops the fraction, then clears the lowest bit so the result is even: 1179 at 0.5 gives 589.5,
// then 589, then 588.
int scaledCaptureDimension(double dimension, StreamQuality quality) {
    auto scaled = static_cast<long long>(dimension * captureScale(quality));
    return static_cast<int>(scaled & ~1LL);
}

}  // namespace sv::sender
