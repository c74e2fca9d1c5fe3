/*
 * Turns the device's hello message into a checked description and derives from it the desktop size
 * to use. A decoded description goes through accept(), which keeps it and marks changes, and
 * currentConfiguration() then computes the size from the kept one. The size chosen last is
 * remembered, because a device that forbids resizing keeps it. The methods take no lock
 * themselves, so the caller holds it around each call.
 */
#include "sender/RemoteDesktopSession.h"

#include "sender/JsonFields.h"

#include <algorithm>
#include <cmath>

namespace sv::sender {

std::optional<PhoneInfo> PhoneInfo::decode(const nlohmann::json& message) {
    if (!message.is_object()) return std::nullopt;
    auto wide = json::integer(message, "pixelsWide");
    auto high = json::integer(message, "pixelsHigh");
    auto scale = json::number(message, "scale");
    if (!wide || !high || !scale) return std::nullopt;
    PhoneInfo info{*wide, *high, *scale, std::nullopt, std::nullopt};
    // An explicit null counts as absent.
    if (auto it = message.find("device"); it != message.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        info.device = it->get<std::string>();
    }
    if (auto it = message.find("allowsDesktopResize"); it != message.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::nullopt;
        info.allowsDesktopResize = it->get<bool>();
    }
    return info;
}

namespace {
bool isValid(const PhoneInfo& p) {
    return p.pixelsWide >= 4 && p.pixelsWide <= 8192 && p.pixelsHigh >= 4 && p.pixelsHigh <= 8192 &&
           std::isfinite(p.scale) && p.scale > 0 && p.scale <= 8;
}
// Clears the two lowest bits: 1179 becomes 1176. The minimum of 4 in isValid() keeps the result
// above zero.
std::int64_t roundDown4(std::int64_t v) { return v & ~std::int64_t(3); }
}  // namespace

bool RemoteDesktopSession::accept(const PhoneInfo& info) {
    if (!isValid(info)) return false;
    // A repeated identical hello leaves the counter alone; the first one raises it.
    if (!latest || !(*latest == info)) ++generation;
    latest = info;
    return true;
}

std::optional<PhoneInfo> RemoteDesktopSession::currentConfiguration() {
    if (!latest) return std::nullopt;
    RemoteDesktopSize size;
    // Only an explicit false pins the size; an absent field follows the device.
    if (latest->allowsDesktopResize == false) {
        if (configuredSize) {
            size = *configuredSize;
        } else {
            // With no size in use yet, the longer side becomes the width: 1179 by 2556 gives 2556
            // by 1176.
            size = {roundDown4(std::max(latest->pixelsWide, latest->pixelsHigh)),
                    roundDown4(std::min(latest->pixelsWide, latest->pixelsHigh)), latest->scale};
        }
    } else {
        size = {roundDown4(latest->pixelsWide), roundDown4(latest->pixelsHigh), latest->scale};
    }
    configuredSize = size;
    PhoneInfo result = *latest;
    result.pixelsWide = size.width;
    result.pixelsHigh = size.height;
    result.scale = size.scale;
    return result;
}

bool RemoteDesktopSession::tryTakeRebuilding() {
    if (rebuilding) return false;
    rebuilding = true;
    return true;
}

void RemoteDesktopSession::releaseRebuilding() { rebuilding = false; }

}  // namespace sv::sender
