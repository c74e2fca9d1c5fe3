#pragma once
// Where injected input goes: absolute pointer motion, buttons, wheel steps and
// keys by keysym on the X screen. XTestEventSink posts them to the X server;
// RecordingEventSink keeps them for tests.

#include <cstdint>
#include <optional>

namespace sv::input {

// An X keysym (X11/keysymdef.h, X11/XF86keysym.h; Unicode is 0x01000000 + code point).
using Keysym = std::uint32_t;

enum class MouseButton : std::uint8_t { left = 1, middle = 2, right = 3 };

// Each step is one click of the wheel (X buttons 4 to 7).
enum class WheelDirection : std::uint8_t { up = 4, down = 5, left = 6, right = 7 };

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

// A display's area on the X screen in pixels, its pixels per point, and
// whether the pointer can enter it (the X server keeps the pointer inside the
// areas its outputs show).
struct DisplayGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double scale = 1.0;
    bool pointerReachable = true;
};

class EventSink {
public:
    virtual ~EventSink() = default;
    // The area of a display (a RandR monitor's name atom); none when it is gone.
    virtual std::optional<DisplayGeometry> displayGeometry(std::uint32_t display) = 0;
    // Where the pointer is now, in screen pixels; none when it cannot be read.
    virtual std::optional<Point> pointerPosition() = 0;
    // Moves the pointer; false when it did not get there. The X server keeps the
    // pointer inside the areas its outputs show, so a display placed outside
    // them (a virtual one beside a single monitor) cannot be reached.
    virtual bool movePointer(Point to) = 0;
    virtual void button(MouseButton button, bool down) = 0;
    virtual void wheel(WheelDirection direction, int steps) = 0;
    // A key by what it means; modifier keysyms (Shift_L, Control_L, ...) set the
    // state of the keys that follow while they are down.
    virtual void key(Keysym keysym, bool down) = 0;
    // Whether Caps Lock is locked on now.
    virtual bool capsLockOn() = 0;
    // One typed character, pressed and released, whether or not the keyboard has it.
    virtual void typeCharacter(Keysym keysym) = 0;
    // Counts as user activity: the screen saver starts its wait again.
    virtual void resetScreenSaver() = 0;
};

}  // namespace sv::input
