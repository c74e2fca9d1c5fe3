#pragma once
// When a change that an application draws in many requests is complete
// enough to grab. Damage comes request by request; a grab taken at the first
// report shows the change half drawn. The change counts as drawn once the
// server has reported nothing more for a short quiet interval, or in any case
// a cap after its first report, so content that never pauses is still
// captured. Times come from the caller's clock.

#include <algorithm>

#include "core/Time.h"

namespace sv::capture {

class DamageSettle {
  public:
    enum class State {
        none,     // no damage since the last grab
        waiting,  // damage came less than the quiet interval ago
        quiet,    // nothing for the quiet interval: ask the server whether more is on its way
        capped,   // the cap has passed since the first damage: grab now
    };

    DamageSettle(Duration quiet, Duration cap)
        : quiet_(std::max(quiet, Duration::zero())), cap_(std::max(cap, Duration::zero())) {}

    void damaged(SteadyTime at) {
        if (!pending_) first_ = last_ = at;
        pending_ = true;
        last_ = std::max(last_, at);
    }
    State state(SteadyTime now) const {
        if (!pending_) return State::none;
        if (now - first_ >= cap_) return State::capped;
        return now - last_ >= quiet_ ? State::quiet : State::waiting;
    }
    // Time spent waiting for the server's answer to the quiet check does not
    // count towards the cap: a server descheduled in the middle of a change
    // (on a loaded machine) makes the change last longer, it does not make
    // the content one that never pauses.
    void serverAnswered(Duration waited) {
        if (pending_) first_ += std::max(waited, Duration::zero());
    }
    // When a waiting change becomes quiet or capped.
    SteadyTime readyAt() const { return pending_ ? std::min(last_ + quiet_, first_ + cap_) : SteadyTime{}; }
    // The change was grabbed; damage from now on starts the next one.
    void reset() { pending_ = false; }

  private:
    Duration quiet_, cap_;
    bool pending_ = false;
    SteadyTime first_{}, last_{};
};

}  // namespace sv::capture
