/*
 * Turns each input call into a line of text appended to `events`, while queries are answered from
 * public fields that a test fills in beforehand. Moves and Caps Lock presses change that state, so
 * later queries reflect earlier calls. Nothing is locked, so calls from several threads need
 * outside ordering.
 */
#include "platform/input/RecordingEventSink.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <cstdio>

namespace sv::input {

std::optional<DisplayGeometry> RecordingEventSink::displayGeometry(std::uint32_t display) {
    auto it = displays.find(display);
    if (it == displays.end()) return std::nullopt;
    return it->second;
}

bool RecordingEventSink::movePointer(Point to) {
    // The attempt is recorded before the reachability check, so a refused move still leaves a line
    // while `pointer` keeps its old value. With no `unreachable` function set, every position is
    // accepted.
    events.push_back("move " + std::to_string(to.x) + "," + std::to_string(to.y));
    if (unreachable && unreachable(to)) return false;
    pointer = to;
    return true;
}

void RecordingEventSink::button(MouseButton button, bool down) {
    const char* name = button == MouseButton::left ? "left" : button == MouseButton::right ? "right" : "middle";
    events.push_back(std::string("button ") + name + (down ? " down" : " up"));
}

void RecordingEventSink::wheel(WheelDirection direction, int steps) {
    // Indexed by the enum value minus 4, so left (6) gives entry 2; the order here must follow
    // WheelDirection.
    static const char* names[] = {"up", "down", "left", "right"};
    events.push_back(std::string("wheel ") + names[int(direction) - 4] + " " + std::to_string(steps));
}

void RecordingEventSink::key(Keysym keysym, bool down) {
    // Only the press toggles, so a press and release pair flips the lock once.
    if (keysym == XK_Caps_Lock && down) capsLock = !capsLock;
    events.push_back("key " + keysymName(keysym) + (down ? " down" : " up"));
}

void RecordingEventSink::typeCharacter(Keysym keysym) {
    char text[16];
    // Unicode keysyms lose their offset, so 0x010020AC prints as U+20AC; a Latin-1 keysym such as
    // 0xE9 already equals its code point.
    std::uint32_t cp = keysym >= 0x01000000 ? keysym - 0x01000000 : keysym;
    if (keysym == XK_Return || keysym == XK_Tab) {
        events.push_back("char " + keysymName(keysym));
        return;
    }
    std::snprintf(text, sizeof text, "U+%04X", cp);
    events.push_back(std::string("char ") + text);
}

std::string RecordingEventSink::keysymName(Keysym keysym) {
    static const std::map<Keysym, const char*> names = {
        {XK_Control_L, "Control_L"}, {XK_Alt_L, "Alt_L"}, {XK_Shift_L, "Shift_L"}, {XK_Super_L, "Super_L"},
        {XK_Caps_Lock, "Caps_Lock"}, {XK_Left, "Left"}, {XK_Right, "Right"}, {XK_Up, "Up"}, {XK_Down, "Down"},
        {XK_Return, "Return"}, {XK_Tab, "Tab"}, {XK_space, "space"}, {XK_BackSpace, "BackSpace"},
        {XK_Delete, "Delete"}, {XK_Escape, "Escape"}, {XK_Home, "Home"}, {XK_End, "End"}, {XK_Prior, "Prior"},
        {XK_Next, "Next"}, {XK_F11, "F11"}, {XK_Insert, "Insert"}, {XK_KP_1, "KP_1"}, {XK_Num_Lock, "Num_Lock"},
        {XF86XK_AudioPlay, "XF86AudioPlay"}, {XF86XK_AudioRaiseVolume, "XF86AudioRaiseVolume"},
        {XF86XK_AudioLowerVolume, "XF86AudioLowerVolume"}, {XF86XK_AudioMute, "XF86AudioMute"},
        {XF86XK_AudioForward, "XF86AudioForward"}, {XF86XK_AudioRewind, "XF86AudioRewind"},
        {XF86XK_AudioNext, "XF86AudioNext"}, {XF86XK_AudioPrev, "XF86AudioPrev"}};
    // The table comes before the printable ASCII range, so a space reads "space" and not a bare
    // blank.
    if (auto it = names.find(keysym); it != names.end()) return it->second;
    if ((keysym >= 0x20 && keysym < 0x7F)) return std::string(1, char(keysym));
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", keysym);
    return text;
}

std::vector<std::string> RecordingEventSink::take() {
    auto out = std::move(events);
    // A moved-from vector has unspecified contents; clearing it makes the next recording start
    // empty.
    events.clear();
    return out;
}

}  // namespace sv::input
