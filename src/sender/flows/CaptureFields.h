#pragma once
// Small steps on a session's capture fields that several capture flows share.

#include "core/Flow.h"
#include "sender/MacSender.h"

#include <memory>

namespace sv::sender::flows {

inline bool hasStream(MacSender& s) {
    std::lock_guard lock(s.captureLock);
    return s.stream != nullptr;
}

inline std::shared_ptr<CaptureStreamHandle> takeStream(MacSender& s) {
    std::lock_guard lock(s.captureLock);
    return std::move(s.stream);
}

// Stops a stream taken from the session and waits until it has.
inline Flow<void> stopStream(std::shared_ptr<CaptureStreamHandle> stream) {
    Continuation<void> done;
    stream->stopCapture([done] { done.resume(); });
    co_await done.wait();
}

inline Flow<void> setNeedsKeyframe(std::shared_ptr<MacSender> s) {
    auto next = runOn(s->queue(), [s] { s->needsKeyframe = true; });
    co_await std::move(next);
}

// Invalidates and drops the session's encoder; the next capture makes a new one.
inline void dropEncoder(MacSender& s) {
    std::shared_ptr<VideoEncoderHandle> old;
    {
        std::lock_guard lock(s.captureLock);
        old = std::move(s.encoder);
    }
    if (old) old->invalidate();
}

// Drops the session's virtual display (outside the lock: its release may wait).
inline void dropVirtualDisplay(MacSender& s) {
    std::shared_ptr<VirtualDisplayHandle> dropped;
    {
        std::lock_guard lock(s.captureLock);
        dropped = std::move(s.virtualDisplay);
    }
    dropped.reset();
}

}  // namespace sv::sender::flows
