#pragma once
// The application's "did become active" notification, without a toolkit: the
// application object calls didBecomeActive() from its own signal, and the
// monitors observe it. Main thread only.

#include <functional>

#include "core/Observable.h"

namespace sv::app {

class AppActivation {
  public:
    // Runs every observer; call when the application becomes active.
    void didBecomeActive() { activations_.set(activations_.get() + 1); }
    [[nodiscard]] Subscription observe(std::function<void()> fn) {
        return activations_.onPublish([fn = std::move(fn)](const unsigned long long&) { fn(); });
    }

  private:
    Published<unsigned long long> activations_{0};
};

}  // namespace sv::app
