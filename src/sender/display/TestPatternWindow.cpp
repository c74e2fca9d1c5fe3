/*
 * Shows the animated pattern on a display that may not have appeared yet. show starts a search
 * that looks for the display repeatedly; once found, a surface is opened, stored in the slot and
 * drawn, and a self-rescheduling timer draws the later frames. Callbacks hold the state weakly and
 * carry the generation of the window they were started for, so they stop by themselves when that
 * window is gone. The slot is meant to be touched on the main executor alone.
 */
#include "sender/display/TestPatternWindow.h"

#include <optional>

namespace sv::sender {

struct TestPatternWindow::State {
    display::DisplayService& displays;
    PatternSurfaceFactory& surfaces;
    Executor& main;
    diagnostics::LogSink& log;

    struct Shown {
        std::unique_ptr<PatternSurface> surface;
        display::DisplayId display = 0;
        int pointsWide = 0, pointsHigh = 0;
        // Tells this window from a later one in the same slot, even on the same display.
        std::uint64_t generation = 0;
        // Dropped together with the window, which ends the display observation.
        Subscription reports;
    };
    std::optional<Shown> slot;
    std::uint64_t nextGeneration = 1;

    State(display::DisplayService& d, PatternSurfaceFactory& s, Executor& m, diagnostics::LogSink& l)
        : displays(d), surfaces(s), main(m), log(l) {}
};

namespace {

using State = TestPatternWindow::State;

// The slot must be filled; callers check this or have just filled it.
void drawFrame(State& state) {
    auto& shown = *state.slot;
    shown.surface->draw(patternScene(patternTime(state.main.time().wallNow()), shown.pointsWide, shown.pointsHigh));
}

// Redraws every frame until the window it was started for is gone.
void scheduleFrame(const std::weak_ptr<State>& weak, std::uint64_t generation) {
    auto state = weak.lock();
    if (!state) return;
    state->main.after(seconds(TestPatternWindow::frameSeconds), [weak, generation] {
        auto state = weak.lock();
        // A timer that was already pending when the window closed or was replaced ends its chain
        // here, without drawing or rescheduling.
        if (!state || !state->slot || state->slot->generation != generation) return;
        drawFrame(*state);
        scheduleFrame(weak, generation);
    });
}

// The window follows its display when the display's mode or place changes
// (a virtual display doubles its pixels when it turns double-density).
void followDisplay(State& state) {
    auto& shown = *state.slot;
    // If the display can no longer be found, the last geometry stays in use.
    if (auto info = state.displays.display(shown.display)) {
        shown.surface->setGeometry(info->pixelBounds, info->scale);
        shown.pointsWide = info->pointsWide();
        shown.pointsHigh = info->pointsHigh();
    }
}

bool tryShow(const std::shared_ptr<State>& state, display::DisplayId id) {
    auto list = state->displays.displays();
    auto* info = display::findDisplay(list, id);
    if (!info) return false;
    // A missing display or surface counts as not shown yet, so the search tries again.
    auto surface = state->surfaces.open(info->pixelBounds, info->scale);
    if (!surface) return false;
    std::uint64_t generation = state->nextGeneration++;
    std::weak_ptr<State> weak = state;
    auto& main = state->main;
    auto reports = state->displays.addObserver([weak, id, generation, &main](display::DisplayId changed, std::uint32_t flags) {
        using namespace display::DisplayChange;
        // A begin report is skipped because the new geometry is not in place yet.
        if (changed != id || (flags & beginConfiguration) || !(flags & (setMode | moved))) return;
        // The surface and slot belong to the main executor, so the work is posted there. The
        // generation is checked when it runs, since the window may have closed in between.
        main.post([weak, generation] {
            auto state = weak.lock();
            if (state && state->slot && state->slot->generation == generation) followDisplay(*state);
        });
    });
    state->slot = State::Shown{std::move(surface), id, info->pointsWide(), info->pointsHigh(), generation, std::move(reports)};
    drawFrame(*state);
    scheduleFrame(weak, generation);
    state->log.log("test pattern window shown on display " + std::to_string(id));
    return true;
}

Flow<void> search(std::weak_ptr<State> weak, Executor& main, display::DisplayId id) {
    // Ten looks with 0.3 seconds after each give the display about 3 seconds to appear.
    for (int look = 0; look < TestPatternWindow::searchLooks; ++look) {
        {
            // The strong reference ends with this inner block, so the search does not keep the
            // state alive while it sleeps.
            auto state = weak.lock();
            if (!state) co_return;
            if (tryShow(state, id)) co_return;
        }
        try {
            co_await sleepFor(main.time(), seconds(TestPatternWindow::searchIntervalSeconds));
        } catch (...) {
            // Only shortens the wait before the next look.
        }
    }
    if (auto state = weak.lock())
        state->log.log("test pattern: screen for display " + std::to_string(id) + " never appeared");
}

}  // namespace

TestPatternWindow::TestPatternWindow(display::DisplayService& displays, PatternSurfaceFactory& surfaces, Executor& main,
                                     diagnostics::LogSink& log)
    : state_(std::make_shared<State>(displays, surfaces, main, log)) {}

// Closes the window right away, even if a callback still holds a strong reference to the state.
TestPatternWindow::~TestPatternWindow() { state_->slot.reset(); }

void TestPatternWindow::show(display::DisplayId displayID) {
    state_->slot.reset();
    spawnFlow(state_->main, search(state_, state_->main, displayID));
}

bool TestPatternWindow::isShowing() const { return state_->slot.has_value(); }

// Zero stands for no window.
display::DisplayId TestPatternWindow::shownDisplay() const { return state_->slot ? state_->slot->display : 0; }

}  // namespace sv::sender
