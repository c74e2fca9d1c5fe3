#pragma once
// The test pattern's window on X: an override-redirect window (no frame, not
// managed) over a display's pixels, drawn with core X requests into a
// back-buffer pixmap and copied in one go, so no frame shows half drawn.

#include "diagnostics/DiagnosticLog.h"
#include "sender/display/TestPatternWindow.h"

#include <string>

namespace sv::sender {

class XcbPatternSurfaceFactory final : public PatternSurfaceFactory {
public:
    explicit XcbPatternSurfaceFactory(diagnostics::LogSink& log, std::string displayName = {})
        : log_(log), displayName_(std::move(displayName)) {}
    std::unique_ptr<PatternSurface> open(const display::PixelRect& pixels, int scale) override;

private:
    diagnostics::LogSink& log_;
    std::string displayName_;
};

}  // namespace sv::sender
