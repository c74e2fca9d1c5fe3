#include "platform/capture/CaptureService.h"

#include "core/Text.h"

#include <atomic>

namespace sv::capture {

std::string CaptureError::localizedDescription() const {
    switch (code_) {
        case Code::displayNotFound: return tr("The display is not available for capture.");
        case Code::displayRemoved: return tr("The display was disconnected.");
        case Code::connectionFailed: return tr("The connection to the display server was lost.");
        case Code::invalidConfiguration: return tr("The capture settings are not supported.");
        case Code::unsupported: return tr("The display server does not support screen capture.");
    }
    // Reached only by a value outside the enumerators, which then gets the untranslated technical
    // text.
    return what();
}

void validateConfiguration(const StreamConfiguration& c) {
    constexpr int maxSide = 16384;
    if (c.width < 2 || c.height < 2 || c.width > maxSide || c.height > maxSide)
        throw CaptureError(CaptureError::Code::invalidConfiguration,
                           "capture size " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                               " is out of range");
    if (c.queueDepth < 1 || c.queueDepth > 64)
        throw CaptureError(CaptureError::Code::invalidConfiguration,
                           "queue depth " + std::to_string(c.queueDepth) + " is out of range");
    if (c.minimumFrameInterval < Duration::zero() || c.settleQuiet < Duration::zero() ||
        c.settleCap < Duration::zero())
        throw CaptureError(CaptureError::Code::invalidConfiguration, "negative frame interval");
}

std::uint64_t nextStreamIdentity() {
    // Counting from 1 keeps 0, the default in StreamStop, from naming a real stream; the atomic
    // keeps numbers distinct across threads.
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

}  // namespace sv::capture
