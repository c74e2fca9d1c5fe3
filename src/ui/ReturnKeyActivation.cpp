#include "ui/ReturnKeyActivation.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace sv::ui {

namespace {

// A closed pop-up picker opens with Space; an open one takes Return itself
// for the highlighted entry.
bool isClosedPicker(const QObject* item) {
    if (!item->inherits("QQuickComboBox")) return false;
    auto* popup = item->property("popup").value<QObject*>();
    return !popup || !popup->property("visible").toBool();
}

// Only the focused item itself: a key a text field leaves unused travels on
// to the items around it, and must not press a button there.
bool pressesLikeSpace(QObject* watched) {
    auto* item = qobject_cast<QQuickItem*>(watched);
    if (!item || !item->window() || item->window()->activeFocusItem() != item) return false;
    return item->inherits("QQuickAbstractButton") || isClosedPicker(item);
}

}  // namespace

ReturnKeyActivation::ReturnKeyActivation() {
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

ReturnKeyActivation::~ReturnKeyActivation() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool ReturnKeyActivation::eventFilter(QObject* watched, QEvent* event) {
    // Only an item can be pressed. Events for other objects are not looked
    // at: those posted from other threads were handed over under Qt's queue
    // lock, which the thread checker cannot see, so reading them here would
    // look like a race.
    if (!qobject_cast<QQuickItem*>(watched)) return false;
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || !pressesLikeSpace(watched))
        return false;
    QKeyEvent space(key->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
    QCoreApplication::sendEvent(watched, &space);
    event->setAccepted(space.isAccepted());
    return true;
}

}  // namespace sv::ui
