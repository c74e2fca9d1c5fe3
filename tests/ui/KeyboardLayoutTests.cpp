// The views from the keyboard and their geometry, on the private X server with
// stand-in adapters: Tab walks every control of each page in reading order,
// showing a focus ring and scrolling it into view; Space, Return and Enter
// press what has the focus, and Return in a code field submits the code; form
// rows centre their controls on their labels at one right edge, scroll bars
// show exactly when a page scrolls, buttons share the body text size.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "qt/FakeAdapters.h"
#include "qt/QtTest.h"
#include "qt/ViewFixture.h"
#include "ui/UiEngine.h"

using namespace sv;
using namespace sv::testing;

namespace {

QRectF sceneRect(const QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// What the tests call a control: its object name, else its text.
QString nameOf(const QQuickItem* item) {
    if (!item->objectName().isEmpty()) return item->objectName();
    return "\"" + item->property("text").toString() + "\"";
}

bool hasVisibleFocusRing(QQuickItem* item) {
    for (auto* child : item->childItems()) {
        if (child->objectName() == "focusRing" && child->isVisible() && child->width() > 0) return true;
        if (hasVisibleFocusRing(child)) return true;
    }
    return false;
}

void collect(QQuickItem* item, const std::function<bool(QQuickItem*)>& wanted,
             std::vector<QQuickItem*>& out) {
    if (!item->isVisible()) return;
    if (wanted(item)) out.push_back(item);
    for (auto* child : item->childItems()) collect(child, wanted, out);
}

std::vector<QQuickItem*> visibleItems(QQuickItem* root, const std::function<bool(QQuickItem*)>& wanted) {
    std::vector<QQuickItem*> out;
    if (root) collect(root, wanted, out);
    return out;
}

// The stand-in adapters a case sets up before its view is made.
struct Fakes {
    FakeController& controller;
    FakePanelState& panel;
    FakeUpdates& updates;
    FakeSetup& setup;
    FakeSettings& settings;
};

class OnScreen : public ViewFixture {
  protected:
    Fakes fakes() { return {controller_, panel_, updates_, setup_, settings_}; }
    void TearDown() override { EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString(); }

    // `file` on screen at `size`, the window active so that it takes keys.
    QQuickView& show(const QString& file, QSize size = {820, 640}) {
        view_ = std::make_unique<QQuickView>(&engine_.engine(), nullptr);
        view_->setResizeMode(QQuickView::SizeRootObjectToView);
        view_->setColor(QColor(0xec, 0xec, 0xec));
        view_->resize(size);
        view_->setSource(ui::UiEngine::view(file));
        EXPECT_TRUE(view_->rootObject()) << file.toStdString();
        view_->show();
        view_->requestActivate();
        EXPECT_TRUE(processUntil([&] { return view_->isExposed() && view_->isActive(); }));
        settle();
        return *view_;
    }
    // Layouts and loaders done: two frames drawn after the last change.
    void settle() {
        int frames = 0;
        auto c = QObject::connect(view_.get(), &QQuickWindow::frameSwapped, [&] { ++frames; });
        view_->requestUpdate();
        processUntil([&] {
            view_->requestUpdate();
            return frames >= 2;
        });
        QObject::disconnect(c);
    }
    QQuickItem* item(const QString& name) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return findItem(view_->contentItem(), name);
    }
    void key(Qt::Key k) {
        QTest::keyClick(view_.get(), k);
        QCoreApplication::processEvents();
    }
    // The item is inside every clipping item around it: on screen, not
    // scrolled away.
    static bool onScreen(QQuickItem* item) {
        auto rect = sceneRect(item);
        for (auto* a = item->parentItem(); a; a = a->parentItem())
            if (a->clip() && !sceneRect(a).adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect)) return false;
        return true;
    }
    // Tab from the focus there is, once round the window; each control on
    // the way shows its focus and is on screen. The focus ends where it began.
    QStringList tabRound() {
        QStringList names;
        QQuickItem* start = nullptr;
        for (int i = 0; i < 100; ++i) {
            key(Qt::Key_Tab);
            auto* focused = view_->activeFocusItem();
            if (!focused || focused == view_->contentItem() || focused == start) break;
            if (!start) start = focused;
            const auto name = nameOf(focused);
            names << name;
            // A text field shows its focus with its caret and frame; every
            // other control with its ring.
            if (!focused->inherits("QQuickTextInput")) {
                EXPECT_TRUE(hasVisibleFocusRing(focused)) << "no focus ring on " << name.toStdString();
            }
            EXPECT_TRUE(onScreen(focused)) << name.toStdString() << " is focused out of sight";
        }
        return names;
    }
    // The text size of the views' body texts.
    int bodyPixelSize() {
        QQmlComponent component(&engine_.engine());
        component.setData("import QtQuick\nPlainText {}", ui::UiEngine::view("BodyProbe.qml"));
        std::unique_ptr<QObject> text(component.create());
        EXPECT_TRUE(text) << component.errorString().toStdString();
        return text ? text->property("font").value<QFont>().pixelSize() : -1;
    }

    std::unique_ptr<QQuickView> view_;
};

const QStringList pageButtons{"pageButton_setup", "pageButton_connection", "pageButton_settings",
                              "pageButton_help"};
const QStringList stepButtons{"stepButton_0", "stepButton_1", "stepButton_2", "stepButton_3", "stepButton_4"};

struct TabCase {
    const char* name;
    const char* file;
    std::function<void(Fakes&)> prepare;  // before the view is made
    int step;                             // the setup guide's step, -1: none
    QStringList expected;
};

void PrintTo(const TabCase& c, std::ostream* os) {
    *os << c.name;
}

void allStepsOpen(Fakes& f) {
    f.controller.page = "setup";
    f.setup.firstIncompleteStep = 4;
}

const TabCase tabCases[] = {
    {"ConnectionPage", "Workspace.qml",
     [](Fakes& f) {
         f.controller.page = "connection";
         f.panel.showFailure = true;
         f.panel.showControlHint = true;
     },
     -1,
     pageButtons + QStringList{"settingsButton", "nextStepButton", "controlHint", "mode_mirror",
                               "mode_extend", "loginRow", "reconnectButton", "wifiLink", "pauseButton",
                               "helpButton", "quitButton"}},
    {"SettingsPage", "Workspace.qml",
     [](Fakes& f) {
         f.controller.page = "settings";
         f.settings.targetIsWiFi = true;
         f.settings.logHasData = true;
         f.settings.internetCheckButton =
             QVariantMap{{"present", true}, {"title", "Test"}, {"enabled", true}};
         auto screen = f.settings.permissionRows[0].toMap();
         screen["needsAttention"] = true;
         screen["showsGrant"] = true;
         f.settings.permissionRows[0] = screen;
         f.setup.loginRequiresApproval = true;
         f.updates.hasAvailableUpdate = true;
     },
     -1, pageButtons + QStringList{"connectionPicker", "settingsCodeField",
                                   "segment_mirror",   "segment_extend",
                                   "qualityPicker",    "presentationPicker",
                                   "loginSwitch",      "openLoginItems",
                                   "arrangeDisplays",  "networkDiagnosticsToggle",
                                   "refreshNetwork",   "testInternet",
                                   "networkSettings",  "grant_screenRecording",
                                   "loggingSwitch",    "exportReport",
                                   "clearLog",         "updatesSwitch",
                                   "checkForUpdates",  "settingsReleaseNotes",
                                   "settingsDownload"}},
    {"SettingsPageWithTheUpdateCard", "Workspace.qml",
     [](Fakes& f) {
         f.controller.page = "settings";
         f.updates.hasReminder = true;
     },
     -1,
     pageButtons + QStringList{"reminderDownload", "\"Release Notes\"", "\"Remind Me Tomorrow\"",
                               "\"Skip This Version\"", "connectionPicker", "segment_mirror",
                               "segment_extend", "qualityPicker", "presentationPicker", "loginSwitch",
                               "arrangeDisplays", "networkDiagnosticsToggle", "refreshNetwork",
                               "networkSettings", "loggingSwitch", "updatesSwitch", "checkForUpdates"}},
    {"HelpPage", "Workspace.qml", [](Fakes& f) { f.controller.page = "help"; }, -1,
     pageButtons + QStringList{"checkUsbSharing", "targetPicker", "helpReconnect", "helpSetupGuide",
                               "connectionDetails"}},
    {"SetupPrepare", "Workspace.qml", allStepsOpen, 0,
     pageButtons + stepButtons +
         QStringList{"storeLink", "segment_usb", "segment_wifi", "connectionHelp", "startSetup"}},
    {"SetupScreenPermission", "Workspace.qml", allStepsOpen, 1,
     pageButtons + stepButtons + QStringList{"permissionCheckAgain", "previousStep", "connectionHelp"}},
    {"SetupControlPermission", "Workspace.qml", allStepsOpen, 2,
     pageButtons + stepButtons +
         QStringList{"permissionCheckAgain", "useDisplayOnly", "previousStep", "connectionHelp"}},
    {"SetupVerifyOverWiFi", "Workspace.qml",
     [](Fakes& f) {
         allStepsOpen(f);
         f.setup.useWiFi = true;
         f.controller.pickerShowsPairingFields = true;
         f.controller.pairingCode = "123456";
         f.controller.canSubmitPairingCode = true;
         f.setup.verifyRecovery = "reconnect";
         f.setup.canConfirmPicture = true;
     },
     3,
     pageButtons + stepButtons +
         QStringList{"targetPicker", "pairingCodeField", "pairButton", "reconnect", "previousStep",
                     "connectionHelp", "confirmPicture"}},
    {"SetupStartup", "Workspace.qml",
     [](Fakes& f) {
         allStepsOpen(f);
         f.controller.shouldStayArmed = false;
     },
     4,
     pageButtons + stepButtons +
         QStringList{"startupResume", "previousStep", "connectionHelp", "setUpLater", "startupPrimary"}},
    {"TrayPanel", "TrayPopup.qml",
     [](Fakes& f) {
         f.panel.showPairingFields = true;
         f.panel.nextStepTitle = "";
         f.controller.pairingCode = "123456";
         f.controller.canSubmitPairingCode = true;
     },
     -1,
     QStringList{"settingsButton", "mode_mirror", "mode_extend", "loginRow", "pairingCodeField", "pairButton",
                 "wifiLink", "pauseButton", "helpButton", "quitButton"}},
};

class TabOrder : public OnScreen, public ::testing::WithParamInterface<TabCase> {};

// Each page, each setup step and the tray panel, in states that show most of
// their controls. Tab goes once round, Shift+Tab back.
TEST_P(TabOrder, TabReachesEveryControlInReadingOrder) {
    SV_REQUIRE_QT_X();
    const auto& c = GetParam();
    auto f = fakes();
    c.prepare(f);
    show(c.file, QString(c.file) == "TrayPopup.qml" ? QSize(390, 700) : QSize(820, 640));
    if (c.step >= 0) {
        auto* guide = item("setupPage");
        ASSERT_TRUE(guide);
        guide->setProperty("step", c.step);
        settle();
    }
    auto round = tabRound();
    ASSERT_FALSE(round.isEmpty());
    key(Qt::Key_Backtab);
    ASSERT_TRUE(view_->activeFocusItem());
    EXPECT_EQ(nameOf(view_->activeFocusItem()), round.last());
    // Read from the first control of the expected order, wherever Tab began.
    const auto at = round.indexOf(c.expected.first());
    ASSERT_GE(at, 0) << round.join(" ").toStdString();
    round = round.mid(at) + round.mid(0, at);
    EXPECT_EQ(round.join(" ").toStdString(), c.expected.join(" ").toStdString());
}

INSTANTIATE_TEST_SUITE_P(Views, TabOrder, ::testing::ValuesIn(tabCases),
                         [](const auto& info) { return std::string(info.param.name); });

class Keys : public OnScreen {
  protected:
    // Gives `name` the focus as Tab would, then presses `k` on it.
    void press(const QString& name, Qt::Key k) {
        auto* control = item(name);
        ASSERT_TRUE(control) << name.toStdString();
        control->forceActiveFocus(Qt::TabFocusReason);
        ASSERT_EQ(view_->activeFocusItem(), control) << name.toStdString();
        key(k);
    }
};

// One control of each kind, with each key that presses it.
TEST_F(Keys, SpaceReturnAndEnterPressTheFocusedControl) {
    SV_REQUIRE_QT_X();
    struct Case {
        const char* page;
        const char* control;
        Qt::Key key;
        std::function<bool()> done;
    } cases[] = {
        {"connection", "pageButton_settings", Qt::Key_Return,
         [this] { return controller_.page == "settings"; }},
        {"connection", "pageButton_help", Qt::Key_Space, [this] { return controller_.page == "help"; }},
        {"connection", "wifiLink", Qt::Key_Return, [this] { return panel_.calls.contains("openHelp"); }},
        {"connection", "quitButton", Qt::Key_Enter, [this] { return panel_.calls.contains("quit"); }},
        {"connection", "mode_extend", Qt::Key_Return, [this] { return controller_.mode == "extend"; }},
        {"connection", "nextStepButton", Qt::Key_Space,
         [this] { return panel_.calls.contains("activateNextStep"); }},
        {"settings", "loggingSwitch", Qt::Key_Return,
         [this] { return settings_.calls.contains("setLogEnabled:1"); }},
        {"settings", "updatesSwitch", Qt::Key_Space,
         [this] { return updates_.calls.contains("setAutomaticChecksEnabled:0"); }},
        {"settings", "networkDiagnosticsToggle", Qt::Key_Return,
         [this] { return item("settingsPage")->property("networkDiagnosticsExpanded").toBool(); }},
        {"settings", "arrangeDisplays", Qt::Key_Return,
         [this] { return settings_.calls.contains("arrangeDisplays"); }},
        {"settings", "qualityPicker", Qt::Key_Return,
         [this] {
             auto* popup = item("qualityPicker")->property("popup").value<QObject*>();
             return popup && popup->property("opened").toBool();
         }},
        {"setup", "stepButton_2", Qt::Key_Return,
         [this] { return item("setupPage")->property("step").toInt() == 2; }},
        {"setup", "setUpLater", Qt::Key_Enter, [this] { return setup_.calls.contains("finishSetup:0"); }},
        {"setup", "startupPrimary", Qt::Key_Return,
         [this] { return setup_.calls.contains("startupPrimaryAction"); }},
        {"help", "helpReconnect", Qt::Key_Return, [this] { return controller_.calls.contains("reconnect"); }},
        {"help", "connectionDetails", Qt::Key_Space,
         [this] { return item("connectionDetails")->property("expanded").toBool(); }},
    };
    // The guide opens at its last step, every step open.
    setup_.firstIncompleteStep = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + QKeySequence(c.key).toString().toStdString());
        controller_.page = c.page;
        controller_.mode = "mirror";
        show("Workspace.qml");
        press(c.control, c.key);
        EXPECT_TRUE(processUntil([&] { return c.done(); }, std::chrono::seconds(5)));
    }
}

// An open pop-up picker takes Return for the entry it highlights.
TEST_F(Keys, ReturnInAnOpenPickerChoosesTheHighlightedEntry) {
    SV_REQUIRE_QT_X();
    controller_.page = "settings";
    show("Workspace.qml");
    press("qualityPicker", Qt::Key_Space);
    auto* popup = item("qualityPicker")->property("popup").value<QObject*>();
    ASSERT_TRUE(processUntil([&] { return popup->property("opened").toBool(); }));
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_TRUE(processUntil([&] { return !popup->property("visible").toBool(); }));
    EXPECT_EQ(settings_.quality, "balanced");
}

// Return in a code field submits the code (when it is complete) and presses
// no button around it, whichever control had the focus before.
TEST_F(Keys, ReturnInTheCodeFieldSubmitsTheCodeAndPressesNoPageButton) {
    SV_REQUIRE_QT_X();
    for (bool complete : {false, true}) {
        SCOPED_TRACE(complete ? "complete code" : "incomplete code");
        controller_.calls.clear();
        controller_.page = "connection";
        controller_.pairingCode = complete ? "123456" : "123";
        controller_.canSubmitPairingCode = complete;
        panel_.showPairingFields = true;
        show("Workspace.qml");
        // The field takes the focus as it appears; Tab away to a page button and back.
        ASSERT_TRUE(processUntil([&] { return view_->activeFocusItem() == item("pairingCodeField"); }));
        press("pageButton_help", Qt::Key_Tab);
        ASSERT_TRUE(processUntil([&] {
            key(Qt::Key_Tab);
            return view_->activeFocusItem() == item("pairingCodeField");
        }));
        key(Qt::Key_Return);
        key(Qt::Key_Enter);
        QCoreApplication::processEvents();
        EXPECT_EQ(controller_.page, "connection");
        EXPECT_EQ(controller_.calls.count("submitPairingCode"), complete ? 2 : 0);
        EXPECT_EQ(view_->activeFocusItem(), item("pairingCodeField"));
    }

    // The settings page's field hands its Return to the settings.
    controller_.page = "settings";
    settings_.targetIsWiFi = true;
    show("Workspace.qml");
    press("settingsCodeField", Qt::Key_Return);
    EXPECT_EQ(settings_.calls.count("codeSubmitted"), 1);
    EXPECT_EQ(controller_.page, "settings");
}

class Layout : public OnScreen {
  protected:
    // Where a control's drawing ends on the right: a switch's track, a
    // text's last character, a row's last part.
    static double visibleRight(QQuickItem* item) {
        if (item->inherits("QQuickSwitch"))
            return visibleRight(item->property("indicator").value<QQuickItem*>());
        if (item->inherits("QQuickText"))
            return sceneRect(item).left() + item->property("leftPadding").toDouble() +
                   item->property("contentWidth").toDouble();
        if (item->inherits("QQuickLayout")) {
            double right = 0;
            for (auto* child : item->childItems())
                if (child->isVisible()) right = std::max(right, visibleRight(child));
            return right;
        }
        return sceneRect(item).right();
    }
    // In every column the parts follow each other without overlapping and
    // stay inside it: no part kept a height its content no longer has.
    void expectColumnsDoNotOverlap() {
        for (auto* column : visibleItems(view_->contentItem(),
                                         [](QQuickItem* i) { return i->inherits("QQuickColumnLayout"); })) {
            std::vector<QQuickItem*> parts;
            for (auto* child : column->childItems())
                if (child->isVisible() && child->height() > 0) parts.push_back(child);
            std::sort(parts.begin(), parts.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
            for (size_t i = 1; i < parts.size(); ++i)
                EXPECT_LE(parts[i - 1]->y() + parts[i - 1]->height(), parts[i]->y() + 0.5)
                    << nameOf(parts[i - 1]).toStdString() << " overlaps " << nameOf(parts[i]).toStdString();
            if (!parts.empty()) {
                EXPECT_LE(parts.back()->y() + parts.back()->height(), column->height() + 0.5)
                    << nameOf(parts.back()).toStdString() << " reaches out of its column";
            }
        }
    }
    // Every form row: each control centred on its label, the last one
    // ending at the row's right edge, every row at the same edge.
    void expectFormRowsAligned() {
        auto labels = visibleItems(view_->contentItem(),
                                   [](QQuickItem* i) { return i->objectName() == "formRowLabel"; });
        ASSERT_GE(labels.size(), 9u);
        std::optional<double> edge;
        for (auto* label : labels) {
            const auto text = label->property("text").toString().toStdString();
            auto* row = label->parentItem();
            QQuickItem* trailing = nullptr;
            for (auto* child : row->childItems())
                if (child->inherits("QQuickLayout")) trailing = child;
            ASSERT_TRUE(trailing) << text;
            EXPECT_NEAR(row->height(), row->implicitHeight(), 1) << text;
            // The label's text starts at its top; the label is as tall as it.
            const double textHeight = label->property("contentHeight").toDouble();
            EXPECT_NEAR(label->height(), textHeight, 1) << text;
            const double labelCentre = sceneRect(label).top() + textHeight / 2;
            for (auto* control : trailing->childItems()) {
                if (!control->isVisible()) continue;
                EXPECT_NEAR(sceneRect(control).center().y(), labelCentre, 2)
                    << text << ": " << nameOf(control).toStdString();
            }
            const double right = visibleRight(trailing);
            EXPECT_NEAR(right, sceneRect(row).right(), 1) << text;
            if (!edge) edge = right;
            EXPECT_NEAR(right, *edge, 1) << text;
        }
    }
};

// The switches of the diagnostics and updates groups sat up to 24 px below
// their labels, "Available" and the switches short of the right edge.
TEST_F(Layout, FormRowsCentreTheirControlsOnTheirLabelsAtOneRightEdge) {
    SV_REQUIRE_QT_X();
    controller_.page = "settings";
    settings_.virtualDisplayStatus =
        QVariantMap{{"text", "Available"}, {"symbol", "checkmark.circle.fill"}, {"color", "green"}};
    show("Workspace.qml");
    {
        SCOPED_TRACE("as the window opens");
        expectFormRowsAligned();
        expectColumnsDoNotOverlap();
    }
    // At the narrowest window the labels have less room; and back.
    for (int width : {780, 1200, 820}) {
        SCOPED_TRACE(width);
        view_->resize(width, 640);
        settle();
        expectFormRowsAligned();
        expectColumnsDoNotOverlap();
    }
}

TEST_F(Layout, ScrollBarsShowExactlyWhenAPageScrolls) {
    SV_REQUIRE_QT_X();
    struct Case {
        const char* page;
        const char* scroller;
        int height;
        bool scrolls;
    } cases[] = {
        {"connection", "connectionPage", 640, false},
        {"connection", "connectionPage", 400, true},
        {"help", "helpPage", 640, true},
        {"help", "helpPage", 1600, false},
        {"settings", "settingsPage", 640, true},
        {"settings", "settingsPage", 1800, false},
        {"setup", "setupScroll", 640, true},
        {"setup", "setupScroll", 1200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + std::to_string(c.height));
        controller_.page = c.page;
        show("Workspace.qml", {820, c.height});
        auto* page = item(c.scroller);
        ASSERT_TRUE(page);
        auto* flickable = page->property("contentItem").value<QQuickItem*>();
        ASSERT_TRUE(flickable);
        const bool scrolls = flickable->property("contentHeight").toDouble() > flickable->height() + 0.5;
        EXPECT_EQ(scrolls, c.scrolls)
            << flickable->property("contentHeight").toDouble() << " in " << flickable->height();
        QQuickItem* bar = nullptr;
        for (auto* child : page->childItems())
            if (child->inherits("QQuickScrollBar") && child->property("orientation").toInt() == Qt::Vertical)
                bar = child;
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->isVisible(), scrolls);
        if (scrolls) {
            EXPECT_GT(bar->property("contentItem").value<QQuickItem*>()->opacity(), 0.5);
        }
    }
}

// Buttons, pickers and fields write at the body size, buttons with room
// around their text; segmented controls have one height.
TEST_F(Layout, ControlsShareTheBodyTextSizeAndSegmentsOneHeight) {
    SV_REQUIRE_QT_X();
    const int body = bodyPixelSize();
    ASSERT_GT(body, 0);
    panel_.showFailure = true;
    panel_.showPairingFields = true;
    updates_.hasReminder = true;
    updates_.hasAvailableUpdate = true;
    settings_.targetIsWiFi = true;
    setup_.firstIncompleteStep = 4;
    setup_.useWiFi = true;
    setup_.verifyRecovery = "reconnect";
    controller_.pickerShowsPairingFields = true;
    controller_.shouldStayArmed = false;
    struct Case {
        const char* file;
        const char* page;
        int step;
    } cases[] = {{"Workspace.qml", "connection", -1},
                 {"Workspace.qml", "settings", -1},
                 {"Workspace.qml", "help", -1},
                 {"Workspace.qml", "setup", 0},
                 {"Workspace.qml", "setup", 3},
                 {"Workspace.qml", "setup", 4},
                 {"TrayPopup.qml", "", -1}};
    std::optional<double> segmentHeight;
    int buttons = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + std::to_string(c.step));
        controller_.page = c.page;
        show(c.file, {820, 2400});
        if (c.step >= 0) {
            item("setupPage")->setProperty("step", c.step);
            settle();
        }
        expectColumnsDoNotOverlap();
        auto fontSize = [](QQuickItem* i) { return i->property("font").value<QFont>().pixelSize(); };
        for (auto* button :
             visibleItems(view_->contentItem(), [](QQuickItem* i) { return i->inherits("QQuickButton"); })) {
            ++buttons;
            const auto name = nameOf(button).toStdString();
            EXPECT_EQ(fontSize(button), body) << name;
            EXPECT_GE(button->height(), 28) << name;
            EXPECT_GE(button->property("leftPadding").toDouble(), 12) << name;
        }
        for (auto* field : visibleItems(view_->contentItem(), [](QQuickItem* i) {
                 return i->inherits("QQuickComboBox") || i->inherits("QQuickTextField");
             }))
            EXPECT_EQ(fontSize(field), body) << nameOf(field).toStdString();
        for (auto* segment : visibleItems(view_->contentItem(), [](QQuickItem* i) {
                 return i->objectName().startsWith("segment_") || i->objectName().startsWith("mode_");
             })) {
            if (!segmentHeight) segmentHeight = segment->height();
            EXPECT_EQ(segment->height(), *segmentHeight) << nameOf(segment).toStdString();
        }
    }
    // Among them the ones that were plain buttons: on the help page, the
    // panel's "Reconnect", "Pair device", the card's "Download…" and "Release Notes".
    EXPECT_GE(buttons, 30);
    EXPECT_TRUE(segmentHeight);
}

// The setup illustration's corners are rounded: the page shows through them.
TEST_F(Layout, SetupIllustrationHasRoundedCorners) {
    SV_REQUIRE_QT_X();
    controller_.page = "setup";
    show("Workspace.qml");
    auto* backdrop = item("setupDisplayBackdrop");
    ASSERT_TRUE(backdrop);
    const auto rect = sceneRect(backdrop).toRect();
    const auto picture = view_->grabWindow();
    ASSERT_FALSE(picture.isNull());
    const QColor backdropColour("#e8eef8");
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
               std::abs(a.blue() - b.blue()) <= 3;
    };
    const QColor page = picture.pixelColor(rect.left() - 4, rect.center().y());
    EXPECT_FALSE(near(page, backdropColour));
    // Along an edge: the backdrop; in each corner: the page.
    EXPECT_TRUE(near(picture.pixelColor(rect.left() + 1, rect.center().y()), backdropColour));
    for (QPoint corner : {rect.topLeft() + QPoint(1, 1), rect.topRight() + QPoint(-1, 1),
                          rect.bottomLeft() + QPoint(1, -1), rect.bottomRight() + QPoint(-1, -1)})
        EXPECT_TRUE(near(picture.pixelColor(corner), page))
            << corner.x() << "," << corner.y() << " " << picture.pixelColor(corner).name().toStdString();
}

}  // namespace
