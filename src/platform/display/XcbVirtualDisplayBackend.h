#pragma once
// Virtual displays as RandR 1.5 monitors on the X screen's framebuffer, placed
// to the right of the existing monitors, with room reserved for their
// double-density size (the screen is grown where the server allows it). All
// of them belong to one long-lived X connection and are deleted explicitly
// when released and when the backend goes away.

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
    VirtualMonitorResult create(const VirtualMonitorSpec& spec) override;

    // Deletes every monitor still alive (their handles then do nothing); the
    // destructor calls it too.
    void shutdown();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace sv::display
