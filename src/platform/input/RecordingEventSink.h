#pragma once
// An event sink for tests: keeps every event as a line of text such as
// "move 2368,400", "button left down", "wheel up 2", "key Control_L down",
// "char U+00E9" or "screensaver reset".

#include "platform/input/EventSink.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sv::input {

class RecordingEventSink final : public EventSink {
public:
    std::optional<DisplayGeometry> displayGeometry(std::uint32_t display) override;
    std::optional<Point> pointerPosition() override { return pointer; }
    bool movePointer(Point to) override;
    // Positions that the pointer cannot reach (movePointer answers false there).
    std::function<bool(Point)> unreachable;
    void button(MouseButton button, bool down) override;
    void wheel(WheelDirection direction, int steps) override;
    void key(Keysym keysym, bool down) override;
    void typeCharacter(Keysym keysym) override;
    // Follows the Caps Lock key's presses, as the server's lock does.
    bool capsLockOn() override { return capsLock; }
    bool capsLock = false;
    void resetScreenSaver() override { events.push_back("screensaver reset"); }

    // Readable names for the keysyms the injector uses; others print as 0x….
    static std::string keysymName(Keysym keysym);
    // The events recorded so far, cleared.
    std::vector<std::string> take();

    std::map<std::uint32_t, DisplayGeometry> displays;
    std::optional<Point> pointer = Point{0, 0};
    std::vector<std::string> events;
};

}  // namespace sv::input
