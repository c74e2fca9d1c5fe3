// Pictures of every page and setup step, for a look as a user would see them
// (scripts/screenshots). Runs only when SV_SCREENSHOTS names a folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <cstdlib>

#include "app/TrayIcon.h"
#include "qt/QtTest.h"
#include "qt/ViewFixture.h"

using namespace sv;
using namespace sv::testing;

namespace {

// Renders the QML pages in real windows, fed by the fixture's fake models, and saves each picture
// as a PNG. A test sets fields on the fakes, then calls shoot, which loads the page, waits for it
// to appear and settle, and grabs the window. Field values carry over from one picture to the next
// within a test, so the order of assignments matters; each test starts with a new fixture. QML
// warnings fail the picture that raised them. Tray icons are painted straight onto an image
// instead.
class Screenshots : public ViewFixture {
  protected:
    // The checks come before the base set-up, so a normal test run skips without starting the view
    // machinery. Skipping here also keeps the test body from running.
    void SetUp() override {
        const char* folder = std::getenv("SV_SCREENSHOTS");
        // An empty variable counts as unset; otherwise the pictures would go to paths starting at
        // the root folder.
        if (!folder || !*folder) GTEST_SKIP() << "SV_SCREENSHOTS is not set";
        SV_REQUIRE_QT_X();
        // Environment values arrive as bytes in the local encoding, not necessarily UTF-8.
        folder_ = QString::fromLocal8Bit(folder);
        // Creates missing parent folders too, and an existing folder is fine.
        QDir().mkpath(folder_);
        ViewFixture::SetUp();
    }
    // Each picture gets a new view, so the page is built afresh from the fakes' current values. A
    // failed ASSERT leaves only this function; the test goes on to its next picture.
    void shoot(const QString& name, const QString& file = "Workspace.qml", QSize size = {820, 640},
               const std::function<void(QQuickItem*)>& before = nullptr) {
        // The view borrows the fixture's engine, so the page sees the same fakes that the test
        // changes.
        QQuickView view(&engine_.engine(), nullptr);
        // The page takes the window's size, which lets a tall size show a whole long page without
        // scrolling.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(size);
        view.setColor(QColor(0xec, 0xec, 0xec));
        view.setSource(ui::UiEngine::view(file));
        ASSERT_TRUE(view.rootObject()) << file.toStdString();
        view.show();
        // A window has to be exposed before its contents can be relied on to be drawn.
        ASSERT_TRUE(processUntil([&] { return view.isExposed(); }));
        // Runs after the window is up but before the settling wait, so that what it changes is
        // laid out before the grab.
        if (before) before(view.rootObject());
        // Let images load and layouts settle.
        processUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_TRUE(view.grabWindow().save(folder_ + "/" + name + ".png")) << name.toStdString();
        // Checked and then cleared for each picture, so a warning is reported under the name of
        // the page that caused it and not again for the next.
        EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
        warnings_.clear();
    }
    // Searches depth first through the visual children, starting with the root itself, and returns
    // the first match or null.
    static QQuickItem* find(QQuickItem* root, const QString& name) {
        if (root->objectName() == name) return root;
        for (auto* child : root->childItems())
            if (auto* found = find(child, name)) return found;
        return nullptr;
    }
    static void setStep(QQuickItem* root, int step) {
        if (auto* guide = find(root, "setupPage")) guide->setProperty("step", step);
    }
    QString folder_;
};

TEST_F(Screenshots, SetupGuideSteps) {
    controller_.page = "setup";
    shoot("setup-1-prepare-usb");
    setup_.useWiFi = true;
    shoot("setup-1-prepare-wifi");
    setup_.useWiFi = false;

    setup_.prepared = true;
    // The step index counts from zero while the file names count from one: index 1 is the picture
    // named setup-2.
    setup_.firstIncompleteStep = 1;
    shoot("setup-2-screen-waiting");
    setup_.screenRecording = true;
    setup_.firstIncompleteStep = 2;
    shoot("setup-3-control-waiting");
    // The step index stays at 2, so this picture shows the control step with its permission just
    // granted instead of moving on to verify.
    setup_.accessibility = true;
    shoot("setup-3-control-granted");

    setup_.firstIncompleteStep = 3;
    controller_.status = "Waiting for a USB device";
    shoot("setup-4-verify-waiting");
    setup_.useWiFi = true;
    controller_.targetTitles = QStringList{"USB (wired)", "Desk iPad (Wi-Fi)"};
    // Index 1 is the second title, the Wi-Fi device, in line with the Wi-Fi mode and the pairing
    // fields set around it.
    controller_.selectedTarget = 1;
    controller_.pickerShowsPairingFields = true;
    controller_.phase = "failed";
    controller_.status = "Failed: the device closed the connection";
    setup_.verifyRecovery = "reconnect";
    shoot("setup-4-verify-wifi-failed");
    // Undoes the Wi-Fi and failure values left from the previous picture. The selection must
    // return to 0 because the new list has a single title.
    setup_.useWiFi = false;
    controller_.targetTitles = QStringList{"iPhone (USB)"};
    controller_.selectedTarget = 0;
    controller_.pickerShowsPairingFields = false;
    controller_.phase = "streaming";
    controller_.status = "Streaming 1640×2360 at 60 fps";
    setup_.verifyRecovery = "none";
    // Set by hand next to the streaming phase it belongs with.
    setup_.canConfirmPicture = true;
    shoot("setup-4-verify-streaming");

    setup_.connectionVerified = true;
    setup_.firstIncompleteStep = 4;
    shoot("setup-5-startup");
    setup_.loginEnabled = true;
    setup_.loginDetail = "Enabled — no need to open the computer app manually.";
    setup_.startupPrimaryTitle = "Finish setup";
    // Pausing takes two values, the flag and the title that describes it; they are changed
    // together so the page does not contradict itself.
    controller_.shouldStayArmed = false;
    setup_.reconnectionTitle = "Automatic connection paused";
    setup_.loginMessage = "The autostart entry was written to ~/.config/autostart.";
    shoot("setup-5-startup-enabled-paused");
}

TEST_F(Screenshots, SettingsPage) {
    controller_.page = "settings";
    // First the page inside the workspace at the usual window size, then the page alone, tall
    // enough to show more of it at once.
    shoot("settings-window");
    shoot("settings-full", "SettingsPage.qml", {820, 2000});

    settings_.targetIsWiFi = true;
    settings_.connectionTitles = QStringList{"USB (wired)", "Ann (USB)", "Bob (USB)", "Desk iPad (Wi-Fi)"};
    // Index 3 is "Desk iPad (Wi-Fi)", which agrees with the Wi-Fi target set above.
    settings_.connectionIndex = 3;
    settings_.pairingCaption =
        QVariantMap{{"text", "Enter the code shown on the device."}, {"color", "orange"}};
    settings_.presentation = "background";
    settings_.presentationCaption =
        "No tray or taskbar icon — streaming keeps running. Open Sundervale again from your application "
        "launcher to "
        "show this window.";
    settings_.loginCaption =
        QVariantMap{{"text", "The autostart folder cannot be written."}, {"color", "red"}};
    settings_.virtualDisplayStatus = QVariantMap{{"text", "Physical-display fallback"},
                                                 {"symbol", "exclamationmark.triangle.fill"},
                                                 {"color", "orange"}};
    // The disabled button goes with the internet row below, which also reads "Testing…".
    settings_.internetCheckButton = QVariantMap{{"present", true}, {"title", "Testing…"}, {"enabled", false}};
    settings_.detailRows = QVariantList{
        FakeSettings::row("iPhoneNetwork", "iPhone network", "An iPhone network interface is up.",
                          "checkmark.circle.fill", "green"),
        FakeSettings::row("defaultRoute", "Default route", "The computer's Internet goes through the iPhone.",
                          "checkmark.circle.fill", "green"),
        FakeSettings::row("dns", "DNS", "2 DNS servers.", "checkmark.circle.fill", "green"),
        FakeSettings::row("internet", "Internet", "Testing…", "info.circle.fill", "blue"),
        FakeSettings::row("networkCost", "Network cost", "Expensive network: large downloads may cost.",
                          "exclamationmark.triangle.fill", "orange"),
        FakeSettings::row("carrier", "Carrier or plan support", "A tethering interface is present.",
                          "info.circle.fill", "blue")};
    // One refused permission with its button and tooltip, and two granted ones without, so both
    // looks appear in one picture.
    settings_.permissionRows = QVariantList{QVariantMap{{"kind", "screenRecording"},
                                                        {"title", "Screen Recording"},
                                                        {"detail", "Required to capture the display."},
                                                        {"symbol", "xmark.circle.fill"},
                                                        {"color", "red"},
                                                        {"needsAttention", true},
                                                        {"showsGrant", true},
                                                        {"grantToolTip", "Check this permission again."}},
                                            QVariantMap{{"kind", "accessibility"},
                                                        {"title", "Accessibility"},
                                                        {"detail", ""},
                                                        {"symbol", "checkmark.circle.fill"},
                                                        {"color", "green"},
                                                        {"needsAttention", false},
                                                        {"showsGrant", false},
                                                        {"grantToolTip", ""}},
                                            QVariantMap{{"kind", "localNetwork"},
                                                        {"title", "Local Network"},
                                                        {"detail", "Required for Wi-Fi mode."},
                                                        {"symbol", "checkmark.circle.fill"},
                                                        {"color", "green"},
                                                        {"needsAttention", false},
                                                        {"showsGrant", false},
                                                        {"grantToolTip", ""}}};
    settings_.logEnabled = true;
    settings_.logHasData = true;
    settings_.logMessage = "Local diagnostic log cleared.";
    updates_.hasAvailableUpdate = true;
    updates_.message = "Sundervale 1.4.0 is available.";
    // The root here is the settings page itself, so the property can be set on it directly. The
    // picture is taller than the earlier one to make room for the expanded diagnostics.
    shoot("settings-full-states", "SettingsPage.qml", {820, 2200},
          [](QQuickItem* root) { root->setProperty("networkDiagnosticsExpanded", true); });
}

TEST_F(Screenshots, ReminderCardAndOtherPages) {
    // Stays set for all the pictures of this test. The connection page is taken with the reminder
    // still pending, to show how that page treats it.
    updates_.hasReminder = true;
    controller_.page = "settings";
    shoot("reminder-settings");
    controller_.page = "help";
    shoot("reminder-help");
    controller_.page = "connection";
    shoot("reminder-not-on-connection");
    shoot("tray-popup", "TrayPopup.qml", {390, 700});
}

// A control of each kind with the keyboard focus, as Tab leaves it.
TEST_F(Screenshots, KeyboardFocus) {
    // The file name, the page to open, and the object name of the control that gets the focus.
    struct Shot {
        const char* name;
        const char* page;
        const char* control;
    } shots[] = {{"focus-page-button", "connection", "pageButton_help"},
                 {"focus-prominent-button", "connection", "nextStepButton"},
                 {"focus-segment", "connection", "mode_extend"},
                 {"focus-link", "connection", "wifiLink"},
                 {"focus-switch", "settings", "loginSwitch"},
                 {"focus-picker", "settings", "qualityPicker"},
                 {"focus-button", "settings", "arrangeDisplays"},
                 {"focus-step", "setup", "stepButton_0"}};
    for (const auto& s : shots) {
        controller_.page = s.page;
        shoot(s.name, "Workspace.qml", {820, 640}, [&](QQuickItem* root) {
            // Keyboard focus takes effect in the active window, so activation is requested and
            // waited for before a control is focused.
            root->window()->requestActivate();
            processUntil([&] { return root->window()->isActive(); });
            // The Tab reason matters: Qt Quick controls tell keyboard focus from mouse focus and
            // may draw their focus mark only for the former.
            if (auto* control = find(root, s.control)) control->forceActiveFocus(Qt::TabFocusReason);
        });
    }
}

TEST_F(Screenshots, TrayIcons) {
    // Stopped and streaming, each with and without an update; the last flag is the one that
    // differs within each pair.
    struct Look {
        const char* name;
        app::TrayIconLook look;
    } looks[] = {{"tray-icon-stopped", {false, true, false}},
                 {"tray-icon-stopped-update", {false, true, true}},
                 {"tray-icon-streaming", {true, false, false}},
                 {"tray-icon-streaming-update", {true, false, true}}};
    // Each look on a dark and a light panel where the desktop states no
    // colour scheme, then for a dark and for a light scheme on their panels;
    // large enough to judge.
    struct Panel {
        app::ColorScheme scheme;
        QColor color;
    } panels[] = {{app::ColorScheme::noPreference, QColor(0x2b, 0x2b, 0x2b)},
                  {app::ColorScheme::noPreference, QColor(0xf0, 0xf0, 0xf0)},
                  {app::ColorScheme::dark, QColor(0x2b, 0x2b, 0x2b)},
                  {app::ColorScheme::light, QColor(0xf0, 0xf0, 0xf0)}};
    for (const auto& l : looks) {
        // Four squares of 96 pixels side by side, 384 in all. A new QImage holds undefined pixels,
        // but the four fills below cover the whole canvas.
        QImage canvas(96 * 4, 96, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&canvas);
        for (int i = 0; i < 4; ++i) {
            painter.fillRect(QRect(96 * i, 0, 96, 96), panels[i].color);
            // The icon is rendered at 22 pixels and scaled up to 80, leaving a margin of 8 on each
            // side. For i = 2 the square starts at 192 and the icon at 200.
            painter.drawImage(QRect(96 * i + 8, 8, 80, 80),
                              app::TrayIcon::render(l.look, 22, panels[i].scheme));
        }
        // Painting has to be finished before the image is saved.
        painter.end();
        EXPECT_TRUE(canvas.save(folder_ + "/" + l.name + ".png"));
    }
}

}  // namespace
