#pragma once
// Input posted to an X server through the XTEST extension, on a connection of
// its own. Characters the keyboard lacks are typed on spare keycodes that are
// remapped for them and emptied again when the sink goes away.

#include "diagnostics/DiagnosticLog.h"
#include "platform/capture/XcbUtil.h"
#include "platform/input/EventSink.h"

#include <mutex>
#include <string>
#include <vector>

namespace sv::input {

class XTestEventSink final : public EventSink {
public:
    // `display` is an X display name; empty means $DISPLAY. Check available().
    explicit XTestEventSink(diagnostics::LogSink& log, std::string display = {});
    ~XTestEventSink() override;

    // Connected, with XTEST present.
    bool available() const;

    std::optional<DisplayGeometry> displayGeometry(std::uint32_t display) override;
    std::optional<Point> pointerPosition() override;
    bool movePointer(Point to) override;
    void button(MouseButton button, bool down) override;
    void wheel(WheelDirection direction, int steps) override;
    void key(Keysym keysym, bool down) override;
    void typeCharacter(Keysym keysym) override;
    bool capsLockOn() override;
    void resetScreenSaver() override;

private:
    struct Spare {
        std::uint8_t keycode = 0;
        Keysym keysym = 0;  // what it is mapped to now, 0 when empty
        std::uint64_t lastUse = 0;
    };
    void loadKeyboardMapping();
    // The keycode whose first (or, with `shifted`, second) keysym is `keysym`; 0 when none.
    std::uint8_t findKeycode(Keysym keysym, bool* shifted);
    std::uint8_t spareFor(Keysym keysym);
    void fake(std::uint8_t type, std::uint8_t detail, int x = 0, int y = 0);
    void tap(std::uint8_t keycode);

    diagnostics::LogSink& log_;
    std::mutex mutex_;
    x11::Connection conn_;
    xcb_screen_t* screen_ = nullptr;
    bool xtest_ = false;
    std::uint8_t minKeycode_ = 0;
    int keysymsPerKeycode_ = 0;
    std::vector<Keysym> mapping_;  // keysymsPerKeycode_ entries per keycode from minKeycode_
    std::vector<Spare> spares_;
    std::uint64_t useCounter_ = 0;
    bool noSpareLogged_ = false;
};

}  // namespace sv::input
