#pragma once
// The test pattern: a borderless full-screen window on a display that shows
// an animated pattern, so the streamed picture changes on every frame.

#include "core/Executor.h"
#include "core/Flow.h"
#include "diagnostics/DiagnosticLog.h"
#include "platform/display/DisplayService.h"
#include "sender/display/PatternScene.h"

#include <memory>

namespace sv::sender {

// What the session calls (main thread) after a new virtual display's capture started.
class TestPatternPresenter {
public:
    virtual ~TestPatternPresenter() = default;
    virtual void show(display::DisplayId displayID) = 0;
};

// A window that draws pattern scenes over a display's pixels.
class PatternSurface {
public:
    virtual ~PatternSurface() = default;  // closes the window
    // `scale` pixels per canvas point.
    virtual void setGeometry(const display::PixelRect& pixels, int scale) = 0;
    virtual void draw(const PatternScene& scene) = 0;
};

class PatternSurfaceFactory {
public:
    virtual ~PatternSurfaceFactory() = default;
    // Null when no window can be made.
    virtual std::unique_ptr<PatternSurface> open(const display::PixelRect& pixels, int scale) = 0;
};

class TestPatternWindow final : public TestPatternPresenter {
public:
    static constexpr int searchLooks = 10;
    static constexpr double searchIntervalSeconds = 0.3;
    static constexpr double frameSeconds = 1.0 / 60;

    TestPatternWindow(display::DisplayService& displays, PatternSurfaceFactory& surfaces, Executor& main,
                      diagnostics::LogSink& log);
    ~TestPatternWindow() override;

    // Main thread: removes a window shown before at once, then looks for the
    // display's screen and shows the pattern on it.
    void show(display::DisplayId displayID) override;

    // Main thread; for tests and diagnostics.
    bool isShowing() const;
    display::DisplayId shownDisplay() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace sv::sender
