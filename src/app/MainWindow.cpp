#include "app/MainWindow.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/Text.h"
#include "ui/UiEngine.h"

namespace sv::app {

namespace {

// Closing only hides: the native window, its place and its size stay.
class MainWindowView final : public QQuickView {
  public:
    using QQuickView::QQuickView;

  protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::Close) {
            e->ignore();
            hide();
            return true;
        }
        return QQuickView::event(e);
    }
};

xcb_atom_t atomNamed(xcb_connection_t* c, const char* name) {
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Whether a window manager that follows the desktop's window-manager hints
// runs: it then owns a mapped window's state, and changes go through it.
bool hintedWindowManagerRuns(xcb_connection_t* c, xcb_window_t root) {
    xcb_atom_t check = atomNamed(c, "_NET_SUPPORTING_WM_CHECK");
    auto* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    bool runs = reply && xcb_get_property_value_length(reply) == 4;
    std::free(reply);
    return runs;
}

// Adds `state` to the window's _NET_WM_STATE, or takes it out.
void editStateProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t state,
                       bool on) {
    auto* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 64), nullptr);
    std::vector<xcb_atom_t> atoms;
    if (reply && reply->format == 32) {
        auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    atoms.erase(std::remove(atoms.begin(), atoms.end(), state), atoms.end());
    if (on) atoms.push_back(state);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_ATOM, 32,
                        std::uint32_t(atoms.size()), atoms.data());
}

}  // namespace

MainWindow::MainWindow(ui::UiEngine& ui) : ui_(ui) {}

MainWindow::~MainWindow() = default;

void MainWindow::present() {
    if (!view_) {
        view_ = std::make_unique<MainWindowView>(&ui_.engine(), nullptr);
        view_->setTitle(QString::fromStdString(tr("Sundervale")));
        view_->setColor(QColor(0xec, 0xec, 0xec));
        view_->setResizeMode(QQuickView::SizeRootObjectToView);
        view_->setSource(ui::UiEngine::view(QStringLiteral("MainWindowContent.qml")));
        view_->resize(width, height);
        view_->setMinimumSize(QSize(minimumWidth, minimumHeight));
        if (auto* screen = QGuiApplication::primaryScreen()) {
            auto area = screen->availableGeometry();
            view_->setPosition(area.center() - QPoint(width / 2, height / 2));
        }
    }
    // The window manager forgets a window's state when it is hidden.
    applyTaskbarEntry();
    view_->show();
    view_->raise();
    view_->requestActivate();
}

void MainWindow::setTaskbarEntry(bool entry) {
    if (entry == taskbarEntry_) return;
    taskbarEntry_ = entry;
    applyTaskbarEntry();
}

// Qt keeps the states it does not manage itself when it maps a window, so a
// hidden window takes the change in its property; a shown one asks the window
// manager, as the desktop's hints say, or, with none, is changed in place.
void MainWindow::applyTaskbarEntry() {
    if (!view_) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* c = x11->connection();
    auto window = xcb_window_t(view_->winId());
    auto root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_atom_t state = atomNamed(c, "_NET_WM_STATE");
    xcb_atom_t skip = atomNamed(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE) return;
    bool on = !taskbarEntry_;
    if (view_->isVisible() && hintedWindowManagerRuns(c, root)) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = state;
        message.data.data32[0] = on ? 1 : 0;  // add or remove
        message.data.data32[1] = skip;
        message.data.data32[3] = 1;  // asked for by an application
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    } else {
        editStateProperty(c, window, state, skip, on);
    }
    xcb_flush(c);
}

}  // namespace sv::app
