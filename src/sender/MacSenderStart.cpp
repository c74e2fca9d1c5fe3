// Start-up of a session: the dial and the periodic loops are armed before
// anything else, then the capture half brings up the picture; and the wait
// for the device's screen description.
#include "sender/MacSender.h"

namespace sv::sender {

Flow<void> MacSender::start() {
    // A session stopped before its start ran stays stopped: it never dials.
    if (stopped) throw CancellationError();
    std::weak_ptr<MacSender> weak = shared_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->dial();
    });
    scheduleRepeating([](std::weak_ptr<MacSender> w) {
        if (auto self = w.lock()) self->sendPing();
    });
    scheduleRepeating([](std::weak_ptr<MacSender> w) {
        if (auto self = w.lock()) self->runWatchdog();
    });
    if (!env_.capture) {
        env_.log.log("no screen capture in this build — the session carries control messages only");
        co_return;
    }
    co_await env_.capture->startUp(shared_from_this());
}

Flow<PhoneInfo> MacSender::waitForHello() {
    {
        std::lock_guard lock(desktopSession.lock);
        if (desktopSession.latest) co_return *desktopSession.latest;
    }
    Continuation<PhoneInfo> waiter;
    awaitHello(waiter);
    co_return co_await waiter.wait();
}

void MacSender::awaitHello(Continuation<PhoneInfo> continuation) {
    queue_->async([self = shared_from_this(), continuation] {
        {
            std::lock_guard lock(self->desktopSession.lock);
            if (self->desktopSession.latest) {
                continuation.resume(*self->desktopSession.latest);
                return;
            }
        }
        // The teardown's connection close may have run already: a waiter
        // parked now would never be resumed.
        if (self->stopped) {
            continuation.cancel();
            return;
        }
        // One slot: a waiter it replaces ends with cancellation, not silence.
        if (self->helloContinuation) self->helloContinuation->cancel();
        self->helloContinuation = continuation;
    });
}

}  // namespace sv::sender
