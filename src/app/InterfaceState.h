#pragma once
// Whether the user is busy with the interface right now, for the update
// reminder gate: the application is active, no modal window runs, the focused
// window has no sheet (a visible window that is transient for it), no text is
// being edited, and no mouse button is held anywhere on the X display.

#include <functional>

namespace sv::app {

struct InterfaceFacts {
    bool applicationActive = false;
    bool modalWindow = false;
    bool sheet = false;
    bool editingText = false;
    bool mouseButtonDown = false;

    bool allowsInterruption() const {
        return applicationActive && !modalWindow && !sheet && !editingText && !mouseButtonDown;
    }
};

class InterfaceState {
  public:
    // Reads the facts from the running QGuiApplication (GUI thread).
    static InterfaceFacts read();
    // Any mouse button held on the display, asked of the X server (not only
    // presses in our windows); false where there is no X connection.
    static bool mouseButtonHeld();
};

}  // namespace sv::app
