/*
 * Takes a fresh snapshot on each call, from Qt's application state and, for the mouse buttons,
 * from the X server. Without a QGuiApplication read returns the defaults, where applicationActive
 * is false and so no interruption is allowed. mouseButtonHeld waits for a server reply for each X
 * screen it asks, until one shows a button down.
 */
#include "app/InterfaceState.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <memory>

namespace sv::app {

bool InterfaceState::mouseButtonHeld() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    // The pointer's mask also carries modifier keys such as Shift; keeping only the button bits
    // stops a held key from counting.
    constexpr std::uint16_t buttons =
        XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 | XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5;
    for (auto it = xcb_setup_roots_iterator(setup); it.rem; xcb_screen_next(&it)) {
        std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
            xcb_query_pointer_reply(c, xcb_query_pointer(c, it.data->root), nullptr), &std::free);
        if (reply && (reply->mask & buttons)) return true;
    }
    return false;
}

InterfaceFacts InterfaceState::read() {
    InterfaceFacts f;
    if (!qGuiApp) return f;
    f.applicationActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
    f.modalWindow = QGuiApplication::modalWindow() != nullptr;
    if (QWindow* key = QGuiApplication::focusWindow()) {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w != key && w->isVisible() && w->transientParent() == key) f.sheet = true;
    }
    if (QObject* focus = QGuiApplication::focusObject()) {
        // Matching by class name needs none of these classes' headers and takes in their
        // subclasses too.
        f.editingText = focus->inherits("QQuickTextInput") || focus->inherits("QQuickTextEdit") ||
                        focus->inherits("QLineEdit") || focus->inherits("QTextEdit") ||
                        focus->inherits("QPlainTextEdit");
        // A read-only text (the selectable status) is not being edited.
        if (f.editingText && focus->property("readOnly").toBool()) f.editingText = false;
    }
    f.mouseButtonDown = mouseButtonHeld();
    return f;
}

}  // namespace sv::app
