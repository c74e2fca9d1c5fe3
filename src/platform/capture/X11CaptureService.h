#pragma once
// Capture of RandR monitors on an X server: XDamage says when the picture
// changed, MIT-SHM grabs it once the change has settled (DamageSettle),
// libyuv converts it, XFixes adds the pointer. Each stream runs its own X
// connection on its own thread.

#include "diagnostics/DiagnosticLog.h"
#include "platform/capture/CaptureService.h"
#include "platform/capture/XcbUtil.h"

#include <mutex>
#include <string>

namespace sv::capture {

class X11CaptureService final : public CaptureService {
public:
    // `display` is an X display name; empty means $DISPLAY.
    explicit X11CaptureService(diagnostics::LogSink& log, std::string display = {});
    ~X11CaptureService() override;

    std::vector<ShareableDisplay> shareableDisplays() override;
    std::shared_ptr<CaptureStream> makeStream(DisplayId display, const StreamConfiguration& configuration,
                                              Executor& executor, CaptureHandlers handlers) override;

private:
    diagnostics::LogSink& log_;
    std::string display_;
    std::mutex mutex_;
    x11::Connection connection_;  // for the display list; made again after a failure
    xcb_screen_t* screen_ = nullptr;
};

}  // namespace sv::capture
