#pragma once
// Virtual displays as RandR 1.5 monitors on the X screen's framebuffer, placed
// to the right of the existing monitors, with room reserved for their
// double-density size (the screen is grown where the server allows it). Where
// the server has a spare output with a free CRTC (Xorg's dummy driver has
// fifteen), the output shows the monitor, so the pointer can enter it; else
// the monitor stands alone and the pointer cannot. Which output may serve is
// SpareOutput's rule: never one with a monitor attached. All of them belong to one
// long-lived X connection and are deleted explicitly when released and when
// the backend goes away; those a killed run of this user left behind are
// removed when the backend first connects.

#include "diagnostics/DiagnosticLog.h"
#include "platform/display/VirtualDisplayBackend.h"

#include <memory>
#include <string>

namespace sv::display {

class XcbVirtualDisplayBackend final : public VirtualDisplayBackend {
public:
    explicit XcbVirtualDisplayBackend(diagnostics::LogSink& log, std::string displayName = {});
    ~XcbVirtualDisplayBackend() override;
    XcbVirtualDisplayBackend(const XcbVirtualDisplayBackend&) = delete;
    XcbVirtualDisplayBackend& operator=(const XcbVirtualDisplayBackend&) = delete;

    bool isAvailable() override;
    // Connects if need be; connecting removes the virtual displays of this
    // user whose owning process has ended.
    void removeStaleDisplays();
    VirtualMonitorResult create(const VirtualMonitorSpec& spec) override;

    // Deletes every monitor still alive (their handles then do nothing); the
    // destructor calls it too.
    void shutdown();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace sv::display
