#pragma once
// How a stream hands frames and its stop report to the session's executor:
// once closed, blocks already queued do nothing.

#include "platform/capture/CaptureService.h"

#include <atomic>
#include <memory>

namespace sv::capture {

class StreamDelivery {
public:
    StreamDelivery(Executor& executor, CaptureHandlers handlers)
        : executor_(executor), state_(std::make_shared<State>()) {
        state_->handlers = std::move(handlers);
    }

    void frame(CaptureFrame frame) {
        executor_.post([s = state_, frame = std::move(frame)] {
            if (s->open && s->handlers.onFrame) s->handlers.onFrame(frame);
        });
    }
    // The stream's last word: nothing is delivered after it.
    void stopped(StreamStop stop) {
        executor_.post([s = state_, stop = std::move(stop)] {
            if (s->open.exchange(false) && s->handlers.onStop) s->handlers.onStop(stop);
        });
    }
    void close() { state_->open = false; }

private:
    struct State {
        CaptureHandlers handlers;
        std::atomic<bool> open{true};
    };
    Executor& executor_;
    std::shared_ptr<State> state_;
};

}  // namespace sv::capture
