// The Qt shell on the private X server: the main window's reuse and sizes, the
// tray icon with and without a tray host, the reminder gate's interface
// conditions one by one, and the shutdown signals.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>

#include "app/InterfaceState.h"
#include "app/MainWindow.h"
#include "app/ShutdownSignals.h"
#include "app/TrayIcon.h"
#include "qt/FakeAdapters.h"
#include "qt/QtTest.h"
#include "ui/UiEngine.h"

extern char** environ;

using namespace sv;
using namespace sv::app;
using sv::testing::processUntil;

namespace {

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ui_.expose("controller", &controller_);
        ui_.expose("panelState", &panel_);
        ui_.expose("updates", &updates_);
    }
    ui::UiEngine ui_;
    sv::testing::FakeController controller_;
    sv::testing::FakePanelState panel_;
    sv::testing::FakeUpdates updates_;
};

// A raw connection for what a user does outside our windows.
class XUser {
  public:
    XUser() : c_(xcb_connect(nullptr, nullptr)) {}
    ~XUser() { xcb_disconnect(c_); }
    void button(bool down) {
        xcb_test_fake_input(c_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE,
                            0, 0, 0);
        sync();
    }
    // What a window manager does when the user drags a window.
    void move(WId window, int x, int y) {
        std::uint32_t values[] = {std::uint32_t(x), std::uint32_t(y)};
        xcb_configure_window(c_, xcb_window_t(window), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        sync();
    }
    // What a window manager sends when the user clicks the close button.
    void close(WId window) {
        auto protocols = atom("WM_PROTOCOLS"), del = atom("WM_DELETE_WINDOW");
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = xcb_window_t(window);
        e.type = protocols;
        e.data.data32[0] = del;
        e.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c_, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&e));
        sync();
    }
    xcb_atom_t atom(const char* name) {
        auto* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : XCB_NONE;
        free(r);
        return a;
    }
    xcb_connection_t* connection() { return c_; }
    // What a window manager does when the user clicks into a window.
    void focus(WId window) {
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, xcb_window_t(window), XCB_CURRENT_TIME);
        sync();
    }
    void focusElsewhere() {
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
        sync();
    }

  private:
    void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* c_;
};

// The minimum size in the window's WM_NORMAL_HINTS, as a window manager reads it.
QSize minimumSizeHint(WId window) {
    XUser x;
    auto* c = x.connection();
    auto* r = xcb_get_property_reply(
        c,
        xcb_get_property(c, 0, xcb_window_t(window), XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18),
        nullptr);
    QSize size;
    if (r && xcb_get_property_value_length(r) >= 7 * 4) {
        auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
        if (v[0] & (1u << 4)) size = QSize(int(v[5]), int(v[6]));  // PMinSize
    }
    free(r);
    return size;
}

TEST_F(ShellTest, TheMainWindowIsMadeOnceAndKeptWhenClosed) {
    SV_REQUIRE_QT_X();
    MainWindow main(ui_);
    EXPECT_EQ(main.window(), nullptr);
    main.present();
    QQuickView* window = main.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(processUntil([&] { return window->isExposed(); }));
    EXPECT_EQ(window->title(), "Sundervale");
    EXPECT_EQ(window->size(), QSize(820, 640));
    EXPECT_EQ(window->minimumSize(), QSize(780, 620));
    auto area = window->screen()->availableGeometry();
    EXPECT_EQ(window->geometry().center().x() / 4, area.center().x() / 4);  // centred, give or take a pixel

    // The window manager is told the minimum, so the user cannot go below it.
    EXPECT_EQ(minimumSizeHint(window->winId()), QSize(780, 620));

    // Moved by the user, closed, shown again: the same window where it was.
    XUser user;
    user.move(window->winId(), 40, 50);
    ASSERT_TRUE(processUntil([&] { return window->position() == QPoint(40, 50); }));
    user.close(window->winId());
    ASSERT_TRUE(processUntil([&] { return !window->isVisible(); }));
    main.present();
    EXPECT_EQ(main.window(), window);
    ASSERT_TRUE(processUntil([&] { return window->isExposed(); }));
    EXPECT_EQ(window->position(), QPoint(40, 50));
}

TEST_F(ShellTest, TheWorkspaceExistsOnlyWhileTheWindowIsShown) {
    SV_REQUIRE_QT_X();
    MainWindow main(ui_);
    main.present();
    auto* window = main.window();
    auto workspace = [&] { return window->rootObject()->findChild<QQuickItem*>("workspace"); };
    ASSERT_TRUE(processUntil([&] { return workspace() != nullptr; }));
    window->close();
    EXPECT_TRUE(processUntil([&] { return workspace() == nullptr; }));
}

// A tray host (trayer) on the private display for the length of a test.
class TrayHost {
  public:
    TrayHost() {
        std::vector<std::string> args = {
            "trayer",  "--edge",        "top",  "--align",           "right", "--widthtype",
            "request", "--SetDockType", "true", "--SetPartialStrut", "false"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "trayer", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~TrayHost() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

TEST_F(ShellTest, TheTrayIconNeedsAHostAndItsPopupHoldsThePanel) {
    SV_REQUIRE_QT_X();
    ASSERT_FALSE(TrayIcon::hostAvailable()) << "a tray host is already running on the test display";
    {
        TrayHost host;
        ASSERT_TRUE(host.started()) << "trayer is not installed";
        ASSERT_TRUE(processUntil([] { return TrayIcon::hostAvailable(); }));
        TrayIcon tray(ui_);
        tray.setPresent(true);
        EXPECT_TRUE(processUntil([&] { return tray.embedded(); })) << "the tray host did not embed the icon";

        int before = panel_.calls.count("refreshOnAppear");
        tray.showPopup();
        auto* popup = tray.popup();
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(processUntil([&] { return popup->isExposed() && popup->height() > 200; }));
        EXPECT_TRUE(popup->flags() & Qt::FramelessWindowHint);
        EXPECT_EQ(popup->width(), 390);
        EXPECT_TRUE(popup->rootObject()->findChild<QQuickItem*>("connectionPanel"));
        EXPECT_EQ(panel_.calls.count("refreshOnAppear"), before + 1);
        // Inside the screen, wherever the icon sits.
        EXPECT_TRUE(popup->screen()->geometry().contains(popup->geometry()));

        // Hidden, the panel is gone; opened again, it refreshes again.
        tray.togglePopup();
        EXPECT_FALSE(popup->isVisible());
        EXPECT_TRUE(
            processUntil([&] { return !popup->rootObject()->findChild<QQuickItem*>("connectionPanel"); }));
        tray.togglePopup();
        EXPECT_TRUE(processUntil([&] { return panel_.calls.count("refreshOnAppear") == before + 2; }));
        tray.setPresent(false);
        EXPECT_FALSE(popup->isVisible());
    }
    EXPECT_TRUE(processUntil([] { return !TrayIcon::hostAvailable(); }));
}

TEST(TrayIconLook, DimmedWhenStoppedDotOnlyWhenIdleWithAnUpdate) {
    struct Case {
        TrayIconLook look;
        bool dot;
        double opacity;
        const char* label;
    } cases[] = {
        {{true, true, true}, true, 1.0, "Sundervale update available"},
        {{false, true, true}, true, 0.6, "Sundervale update available"},
        {{true, false, true}, false, 1.0, "Sundervale"},
        {{false, true, false}, false, 0.6, "Sundervale"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.look.showsDot(), c.dot);
        EXPECT_EQ(c.look.opacity(), c.opacity);
        EXPECT_EQ(c.look.accessibleLabel().toStdString(), c.label);
        auto image = TrayIcon::render(c.look, 22);
        // The dot sits in the top-right corner.
        EXPECT_EQ(qAlpha(image.pixel(19, 2)) > 128, c.dot);
    }
}

// Relative luminance and contrast ratio, as the web's accessibility rules define them.
double luminance(QColor c) {
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}
double contrast(double la, double lb) {
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How an icon reads on a panel of colour `panel`. Looked at over the flat
// tones of what it draws: where `shape` (the icon at full opacity) is all but
// opaque and of its darkest or lightest tone, so neither the smoothed edges
// of its lines nor their blend with a halo count. The share of those pixels a
// user sees at all (1.5:1 from the panel or more), and the share of the seen
// ones that stand out by 3:1 or more. A halo that matches the panel is not
// seen, and needs not be.
struct Reading {
    double seen = 0;
    double readable = 0;
};
Reading readOn(const QImage& icon, const QImage& shape, QColor panel) {
    QImage shown(icon.size(), QImage::Format_ARGB32);
    shown.fill(panel);
    QPainter(&shown).drawImage(0, 0, icon);
    auto solid = [&](int x, int y) { return qAlpha(shape.pixel(x, y)) >= 230; };
    double darkest = 1, lightest = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (solid(x, y)) {
                double l = luminance(shape.pixelColor(x, y));
                darkest = std::min(darkest, l);
                lightest = std::max(lightest, l);
            }
    int flat = 0, seen = 0, readable = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            if (!solid(x, y)) continue;
            double l = luminance(shape.pixelColor(x, y));
            if (std::min(contrast(l, darkest), contrast(l, lightest)) > 1.1) continue;
            ++flat;
            double c = contrast(luminance(shown.pixelColor(x, y)), luminance(panel));
            if (c >= 1.5) ++seen;
            if (c >= 3.0) ++readable;
        }
    return {flat ? double(seen) / flat : 0.0, seen ? double(readable) / seen : 0.0};
}

TEST(TrayIconLook, ReadableOnTheDesktopsPanels) {
    const QColor darkPanel(0x2b, 0x2b, 0x2b), lightPanel(0xf0, 0xf0, 0xf0);
    struct Case {
        ColorScheme scheme;
        std::vector<QColor> panels;
    } cases[] = {
        // Where the desktop states no scheme the panel may be either.
        {ColorScheme::noPreference, {darkPanel, lightPanel}},
        {ColorScheme::dark, {darkPanel}},
        {ColorScheme::light, {lightPanel}},
    };
    for (const auto& c : cases) {
        for (bool dot : {false, true}) {
            for (bool running : {true, false}) {
                TrayIconLook look{running, true, dot};
                TrayIconLook full{true, true, dot};
                for (int size : {16, 22, 32}) {
                    auto icon = TrayIcon::render(look, size, c.scheme);
                    auto shape = TrayIcon::render(full, size, c.scheme);
                    for (const auto& panel : c.panels) {
                        SCOPED_TRACE(::testing::Message()
                                     << "scheme " << int(c.scheme) << " dot " << dot << " running " << running
                                     << " size " << size << " panel " << panel.name().toStdString());
                        auto reading = readOn(icon, shape, panel);
                        EXPECT_GE(reading.seen, 0.2);
                        EXPECT_GE(reading.readable, 0.8);
                    }
                }
            }
        }
    }
    // The measure tells: a dark icon, as it used to be drawn everywhere, does
    // not read on a dark panel.
    auto old = TrayIcon::render(TrayIconLook{true, true, false}, 22, ColorScheme::light);
    auto onDark = readOn(old, old, darkPanel);
    EXPECT_FALSE(onDark.seen >= 0.2 && onDark.readable >= 0.8);
}

std::string describe() {
    auto f = InterfaceState::read();
    return "active " + std::to_string(f.applicationActive) + " modal " + std::to_string(f.modalWindow) +
           " sheet " + std::to_string(f.sheet) + " editing " + std::to_string(f.editingText) + " button " +
           std::to_string(f.mouseButtonDown);
}

TEST_F(ShellTest, TheGateLooksAtEachInterfaceConditionAlone) {
    SV_REQUIRE_QT_X();
    QQuickView key(&ui_.engine(), nullptr);
    key.setSource(ui::UiEngine::view("WiFiPairingFields.qml"));
    key.resize(400, 200);
    key.show();
    XUser user;
    ASSERT_TRUE(processUntil([&] { return key.isExposed(); }));
    user.focus(key.winId());
    ASSERT_TRUE(processUntil([&] { return key.isActive() && InterfaceState::read().applicationActive; }));
    // The pairing field takes the focus when it appears; start without it.
    auto* field = key.rootObject()->findChild<QQuickItem*>("pairingCodeField");
    ASSERT_TRUE(field);
    field->setFocus(false);
    key.contentItem()->forceActiveFocus();
    ASSERT_TRUE(processUntil([] { return InterfaceState::read().allowsInterruption(); })) << describe();

    // Inactive.
    user.focusElsewhere();
    ASSERT_TRUE(processUntil([] { return !InterfaceState::read().applicationActive; }));
    EXPECT_FALSE(InterfaceState::read().allowsInterruption());
    user.focus(key.winId());
    ASSERT_TRUE(processUntil([] { return InterfaceState::read().allowsInterruption(); })) << describe();

    // A modal window.
    {
        QWindow modal;
        modal.setModality(Qt::ApplicationModal);
        modal.resize(100, 100);
        modal.show();
        ASSERT_TRUE(processUntil([] { return InterfaceState::read().modalWindow; }));
        auto f = InterfaceState::read();
        EXPECT_FALSE(f.allowsInterruption());
    }
    user.focus(key.winId());
    ASSERT_TRUE(processUntil([] { return InterfaceState::read().allowsInterruption(); })) << describe();

    // A sheet: a window shown on top of the focused one.
    {
        QWindow sheet;
        sheet.setTransientParent(&key);
        sheet.resize(100, 50);
        sheet.show();
        ASSERT_TRUE(processUntil([&] { return sheet.isExposed(); }));
        user.focus(key.winId());
        ASSERT_TRUE(processUntil([&] { return key.isActive(); }));
        auto f = InterfaceState::read();
        EXPECT_TRUE(f.sheet);
        EXPECT_FALSE(f.modalWindow);
        EXPECT_FALSE(f.allowsInterruption());
    }
    ASSERT_TRUE(processUntil([] { return InterfaceState::read().allowsInterruption(); })) << describe();

    // Editing text.
    field->forceActiveFocus();
    ASSERT_TRUE(processUntil([] { return InterfaceState::read().editingText; }));
    EXPECT_FALSE(InterfaceState::read().allowsInterruption());
    field->setFocus(false);
    key.contentItem()->forceActiveFocus();
    ASSERT_TRUE(processUntil([] { return InterfaceState::read().allowsInterruption(); })) << describe();

    // A mouse button held anywhere on the display.
    user.button(true);
    EXPECT_TRUE(InterfaceState::mouseButtonHeld());
    EXPECT_FALSE(InterfaceState::read().allowsInterruption());
    user.button(false);
    EXPECT_FALSE(InterfaceState::mouseButtonHeld());
    EXPECT_TRUE(processUntil([] { return InterfaceState::read().allowsInterruption(); }));
}

TEST(ShutdownSignals, EachSignalArrivesOnTheGuiThreadOnce) {
    std::vector<int> seen;
    bool onGui = true;
    {
        ShutdownSignals handlers([&](int s) {
            seen.push_back(s);
            onGui = onGui && QThread::currentThread() == qApp->thread();
        });
        for (int s : {SIGTERM, SIGINT, SIGHUP}) ::raise(s);
        EXPECT_TRUE(processUntil([&] { return seen.size() == 3; }));
    }
    EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
    EXPECT_TRUE(onGui);
    // Uninstalled: the default action is back.
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
