// The periodic senders: the ping with the session's statistics, the watchdog,
// and the pointer's position and image while the device draws the pointer.
#include "sender/MacSender.h"

#include "core/Base64.h"
#include "core/Text.h"
#include "platform/cursor/CursorSource.h"
#include "sender/ControlTables.h"

#include <cassert>
#include <chrono>
#include <cmath>

namespace sv::sender {

namespace {
// In doubles: `from` may be the "never" value (the clock's minimum), whose
// integer difference to now would overflow.
double secondsBetween(SteadyTime from, SteadyTime to) {
    using Seconds = std::chrono::duration<double>;
    return Seconds(to.time_since_epoch()).count() - Seconds(from.time_since_epoch()).count();
}
constexpr double silenceLimitSeconds = 5.0;
constexpr double staticScreenSeconds = 1.0;
constexpr std::size_t maxCursorPngBytes = 24'000;
constexpr Duration cursorPeriod = std::chrono::milliseconds(8);
}  // namespace

void MacSender::sendPing() {
    assert(queue_->isCurrent());
    if (stopped) return;
    if (connectionReady) {
        auto now = time().steadyNow();
        double elapsed = secondsBetween(capWindowStart, now);
        std::int64_t fps = elapsed > 0 ? static_cast<std::int64_t>(static_cast<double>(capFrames) / elapsed) : 0;
        capFrames = 0;
        capWindowStart = now;
        sendControl(pingText(dropsTotal, pendingSends, latencyPercentiles(inputLatencies), fps));
    }
    scheduleRepeating([](std::weak_ptr<MacSender> weak) {
        if (auto self = weak.lock()) self->sendPing();
    });
}

void MacSender::runWatchdog() {
    assert(queue_->isCurrent());
    if (stopped) return;
    if (connectionReady) {
        // Steady time: a wall-clock jump cannot look like silence.
        auto now = time().steadyNow();
        if (secondsBetween(lastReceived, now) > silenceLimitSeconds) {
            env_.log.log("watchdog: nothing from the phone for >5s — reconnecting");
            reportStatus(tr("Connection stale — reconnecting…"));
            handleDisconnect();
        }
        if (connectionReady && needsKeyframe && secondsBetween(lastCaptureAt, now) > staticScreenSeconds &&
            lastPixelBuffer) {
            env_.log.log("static screen after reconnect — replaying last frame as keyframe");
            if (env_.capture) {
                env_.capture->encodeReplay(shared_from_this(), lastPixelBuffer);
            } else {
                env_.log.log("no encoder in this build — key frame replay skipped");
            }
        }
    }
    scheduleRepeating([](std::weak_ptr<MacSender> weak) {
        if (auto self = weak.lock()) self->runWatchdog();
    });
}

void MacSender::startCursorTimer() {
    if (!localCursor) return;
    std::weak_ptr<MacSender> weak = shared_from_this();
    // Runs on the queue so that the timer fields stay there.
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self || self->stopped) return;
        self->cursorReportsWanted_ = true;
        self->rearmCursorReports();
    });
}

void MacSender::rearmCursorReports() {
    assert(queue_->isCurrent());
    // Ends the current chain: a capture restart replaces it, and a lost
    // connection ends it.
    cursorTimer.cancel();
    ++cursorTimerGeneration_;
    // Until a device is secured every tick would do nothing: a session armed
    // with no device there (a mirror capture starts before any connection)
    // would wake 125 times a second for nothing.
    if (stopped || !cursorReportsWanted_ || !connectionReady) return;
    cursorTick(cursorTimerGeneration_, time().steadyNow());
    std::weak_ptr<MacSender> weak = shared_from_this();
    env_.main.post([weak] {
        auto s = weak.lock();
        if (!s || s->cursorPollRunning_) return;
        s->cursorPollRunning_ = true;
        s->scheduleCursorImagePoll();
    });
}

SteadyTime nextTickOnGrid(SteadyTime due, SteadyTime now, Duration period) {
    due += period;
    // Ticks missed while the queue was busy are dropped, not run in a burst.
    if (due < now) due += period * ((now - due) / period + 1);
    return due;
}

void MacSender::cursorTick(std::uint64_t generation, SteadyTime due) {
    // Each tick arms the next on a fixed 8 ms grid from the first, so the
    // time a tick takes (its X round trips) does not stretch the period; a
    // newer timer or a stop ends the chain.
    if (stopped || cursorTimerGeneration_ != generation) return;
    sendCursorPosition();
    auto now = time().steadyNow();
    auto next = nextTickOnGrid(due, now, cursorPeriod);
    std::weak_ptr<MacSender> weak = shared_from_this();
    cursorTimer = queue_->after(next - now, [weak, generation, next] {
        if (auto self = weak.lock()) self->cursorTick(generation, next);
    });
}

void MacSender::sendCursorPosition() {
    if (!connectionReady || captureDisplayID == 0) return;
    auto& cursor = env_.platform.cursor;
    if (!cursor || !env_.platform.displayBounds) return;
    auto location = cursor->pointerLocation();
    if (!location) return;
    auto bounds = env_.platform.displayBounds(captureDisplayID);
    if (!bounds || !(bounds->width > 0) || !(bounds->height > 0)) return;
    bool inside = location->x >= bounds->x && location->x < bounds->x + bounds->width && location->y >= bounds->y &&
                  location->y < bounds->y + bounds->height;
    if (!inside) {
        if (lastCursorSent.visible) {
            lastCursorSent.visible = false;
            sendControl(std::string(cursorHiddenText));
        }
        return;
    }
    double x = (location->x - bounds->x) / bounds->width;
    double y = (location->y - bounds->y) / bounds->height;
    if (lastCursorSent.visible && std::abs(x - lastCursorSent.x) <= 0.0004 && std::abs(y - lastCursorSent.y) <= 0.0004)
        return;
    lastCursorSent = {x, y, true};
    sendControl(cursorPositionText(x, y));
}

void MacSender::scheduleCursorImagePoll() {
    std::weak_ptr<MacSender> weak = shared_from_this();
    env_.main.after(seconds(0.033), [weak] {
        auto self = weak.lock();
        // The poll ends with the secured connection; the next one starts it
        // again (rearmCursorReports), so at most one runs.
        if (!self || self->stopped || !self->localCursor || !self->connectionReady) {
            if (self) self->cursorPollRunning_ = false;
            return;
        }
        self->sendCursorImage();
        self->scheduleCursorImagePoll();
    });
}

void MacSender::sendCursorImage() {
    // Reads the image here, on the main thread; everything that touches the
    // session's fields runs on its queue. Nothing is read from the server
    // while no device could be sent the image.
    auto& cursor = env_.platform.cursor;
    if (!cursor || !connectionReady) return;
    auto image = cursor->currentCursor();
    if (!image) return;
    auto hash = image->hash();
    queue_->async([self = shared_from_this(), image = std::move(*image), hash] {
        if (!self->connectionReady || (self->displayPointsSize.width == 0 && self->displayPointsSize.height == 0))
            return;
        // The image is in the display's pixels; the device wants its size in
        // points, which on a double-density display are two pixels each way.
        // A display switching density changes the size the device must draw.
        double scale = 1;
        if (self->env_.platform.displayBounds)
            if (auto bounds = self->env_.platform.displayBounds(self->captureDisplayID); bounds && bounds->scale > 0)
                scale = bounds->scale;
        if (hash == self->lastCursorPNGHash && scale == self->lastCursorScale_) return;
        auto png = platform::cursor::encodePng(image);
        if (!png) return;
        // Too big for one message: never sent, and remembered so that the
        // same image is not encoded again at every poll.
        self->lastCursorPNGHash = hash;
        self->lastCursorScale_ = scale;
        if (png->size() >= maxCursorPngBytes) {
            self->env_.log.log("cursor image not sent: its PNG has " + std::to_string(png->size()) + " bytes");
            return;
        }
        double w = image.width, h = image.height;
        double nw = w / scale / self->displayPointsSize.width;
        double nh = h / scale / self->displayPointsSize.height;
        double ax = w > 0 ? image.xhot / w : 0;
        double ay = h > 0 ? image.yhot / h : 0;
        self->sendControl(cursorImageText(nw, nh, ax, ay, base64Encode(*png)));
    });
}

}  // namespace sv::sender
