#pragma once
// The two permissions a session waits for. On X11 there is no consent dialog:
// the screen can be captured once the X display is reachable, and input can be
// injected once the server offers the XTEST extension.

#include <string>

namespace sv::permissions {

class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;
    // Only tests; never prompts.
    virtual bool screenRecordingGranted() = 0;
    virtual bool accessibilityGranted() = 0;
};

class X11PermissionProbe final : public PermissionProbe {
public:
    // `display` empty: $DISPLAY. Every check opens a short-lived connection, so
    // a server that appears later is seen at the next poll.
    explicit X11PermissionProbe(std::string display = {});
    bool screenRecordingGranted() override;
    bool accessibilityGranted() override;

private:
    std::string display_;
};

}  // namespace sv::permissions
