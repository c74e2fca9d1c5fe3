/*
 * Turns plain values into the decisions, sizes, bytes and texts that the capture flows act on.
 * Nothing here takes a lock, waits or keeps state between calls: callers gather the facts first
 * and pass them in, and the statistics window's counter and start time belong to the caller and
 * are updated in place. The payload builder and the Annex B limit go together, since the limit
 * counts the characters of the prefix the builder writes.
 */
#include "sender/flows/CaptureLogic.h"

#include "core/Text.h"
#include "securechannel/SecureSession.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace sv::sender::flows {

VirtualDisplayShape virtualDisplayShape(std::int64_t pixelsWide, std::int64_t pixelsHigh) {
    VirtualDisplayShape s;
    // Halving can leave an odd number, so the lowest bit is cleared: 1290 pixels give 645, then
    // 644 points.
    s.pointsWide = static_cast<int>((pixelsWide / 2) & ~std::int64_t(1));
    s.pointsHigh = static_cast<int>((pixelsHigh / 2) & ~std::int64_t(1));
    bool portrait = pixelsWide < pixelsHigh;
    s.widthMillimeters = portrait ? 68 : 147;
    s.heightMillimeters = portrait ? 147 : 68;
    return s;
}

std::optional<std::uint32_t> chooseMirrorTarget(const std::vector<MirrorCandidate>& listed,
                                                const std::set<std::uint32_t>& removed,
                                                std::optional<std::uint32_t> ownVirtualDisplay,
                                                std::uint32_t currentCapture, std::uint32_t mainDisplay) {
    std::set<std::uint32_t> candidates;
    for (const auto& d : listed) {
        if (!d.online) continue;
        if (removed.count(d.id)) continue;
        // Both numbers must match; a display that shares just one of them still qualifies.
        if (d.vendorNumber == placeholderVendor && d.modelNumber == placeholderModel) continue;
        if (ownVirtualDisplay && *ownVirtualDisplay == d.id) continue;
        if (d.isVirtual) continue;
        candidates.insert(d.id);
    }
    // Staying on the current display comes first, so a change of main display does not move a
    // running mirror. An identifier of 0 means there is none.
    if (currentCapture != 0 && candidates.count(currentCapture)) return currentCapture;
    if (mainDisplay != 0 && candidates.count(mainDisplay)) return mainDisplay;
    // The set is ordered, so this is the lowest identifier whatever order the displays were listed
    // in.
    if (!candidates.empty()) return *candidates.begin();
    return std::nullopt;
}

bool captureNeedsRebuild(const RebuildInputs& in) {
    // This comes before the controls test: without a hello, or when resizing is refused, even a
    // physical display used for controls stays as it is.
    if (!in.haveHello || !in.resizePermitted) return false;
    if (in.physicalDisplayForControls) return true;
    if (!in.captureIsExtended) return false;
    // The hello is rounded before comparing, so 1290 matches a configured 1288. A configured size
    // that is absent counts as a mismatch.
    bool matches = in.configuredWidth && in.configuredHeight &&
                   *in.configuredWidth == roundDownToMultipleOf4(in.helloPixelsWide) &&
                   *in.configuredHeight == roundDownToMultipleOf4(in.helloPixelsHigh);
    return !matches;
}

CaptureCheckAction captureCheckAction(const CaptureCheckInputs& in) {
    if (!in.captureIsExtended && in.captureDisplayID != 0 && !in.removed && in.online && in.asleep)
        return CaptureCheckAction::waitWhileAsleep;
    return CaptureCheckAction::rebuild;
}

std::int64_t unixMillis(WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

namespace {
void appendDecimal(std::vector<std::uint8_t>& out, std::int64_t v) {
    // The longest 64-bit value takes 20 characters, so the conversion always fits.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.insert(out.end(), buf, r.ptr);
}
void appendText(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
}  // namespace

std::vector<std::uint8_t> videoPayload(std::int64_t captureMs, std::int64_t sendMs,
                                       std::span<const std::uint8_t> annexB) {
    std::vector<std::uint8_t> out;
    // The fixed text takes 15 bytes and two 13-digit times 26, so 48 covers the usual prefix
    // without growing the buffer.
    out.reserve(48 + annexB.size());
    appendText(out, "{\"cap\":");
    appendDecimal(out, captureMs);
    appendText(out, ",\"snd\":");
    appendDecimal(out, sendMs);
    out.push_back('}');
    out.insert(out.end(), annexB.begin(), annexB.end());
    return out;
}

std::size_t maxVideoAnnexBBytes() {
    // {"cap":C,"snd":S} with both integers at their longest (a sign and 19 digits).
    constexpr std::size_t longestPrefix = 7 + 20 + 7 + 20 + 1;
    // The prefix bound is 55 bytes, which leaves 1,048,520 less the seal's minimum frame size.
    return maxLinkFrameLength - securechannel::SecureSession::minimumFrameSize - longestPrefix;
}

std::optional<double> addToStatsWindow(std::int64_t& bytesInWindow, SteadyTime& windowStart, std::int64_t frameBytes,
                                       SteadyTime now) {
    bytesInWindow += frameBytes;
    double elapsed = std::chrono::duration<double>(now - windowStart).count();
    if (elapsed < 1.0) return std::nullopt;
    // The send that closes the window is counted in it: 2,500,000 bytes over 1.25 s give 16 Mbps.
    // The test above keeps the divisor at 1 or more.
    double mbps = static_cast<double>(bytesInWindow) * 8.0 / elapsed / 1'000'000.0;
    bytesInWindow = 0;
    windowStart = now;
    return mbps;
}

std::string encoderReadyLine(int width, int height, std::int64_t bitRate, std::string_view quality,
                             bool lowLatencyRateControl) {
    return "encoder ready: " + std::to_string(width) + "x" + std::to_string(height) + " H.264 " +
           std::to_string(bitRate / 1'000'000) + "Mbps quality=" + std::string(quality) +
           " lowLatencyRC=" + (lowLatencyRateControl ? "true" : "false");
}

std::string captureStartedLine(int width, int height, std::uint32_t display, bool extendMode, bool localCursor) {
    return "capture started: " + std::to_string(width) + "x" + std::to_string(height) + " display " +
           std::to_string(display) + " mode " + (extendMode ? "extend" : "mirror") +
           " localCursor=" + (localCursor ? "true" : "false");
}

std::string captureStatus(bool extended, const std::string& deviceName, int width, int height) {
    return formatText(tr(extended ? "Extending to %@ (%d×%d)" : "Mirroring to %@ (%d×%d)"), deviceName, width, height);
}

std::string phoneHelloLine(std::int64_t width, std::int64_t height, double scale) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, scale);
    std::string s(buf, r.ptr);
    // The shortest form of 2.0 is "2", so ".0" is added; 2.5, exponent forms and non-finite values
    // stay as they are.
    if (std::isfinite(scale) && s.find_first_of(".e") == std::string::npos) s += ".0";
    return "phone hello: " + std::to_string(width) + "x" + std::to_string(height) + " @" + s + "x";
}

}  // namespace sv::sender::flows
