// The setup guide, the settings page and the update card on the private X
// server with stand-in adapters: switches that snap back when the owner
// refuses, the card taking no space without a reminder, the guide's steps and
// permission pages, and a page switch while the report's save dialog is open.

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QQuickItem>
#include <QQuickView>

#include "core/Executor.h"
#include "diagnostics/LogFixture.h"
#include "qt/FakeAdapters.h"
#include "qt/QtTest.h"
#include "qt/ViewFixture.h"
#include "ui/DiagnosticExport.h"
#include "ui/UiEngine.h"
#include "ui/WidgetSaveDialog.h"

using namespace sv;
using namespace sv::testing;

namespace {

class PageViews : public ViewFixture {
  protected:
    // Makes collected warnings fail any test of this fixture, even when its own checks passed. The
    // view still exists at this point, as it is destroyed with the fixture.
    void TearDown() override { EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString(); }

    QQuickView& show(const QString& file, QSize size = {820, 640}) {
        view_ = std::make_unique<QQuickView>(&engine_.engine(), nullptr);
        view_->setResizeMode(QQuickView::SizeRootObjectToView);
        view_->resize(size);
        view_->setSource(ui::UiEngine::view(file));
        EXPECT_TRUE(view_->rootObject());
        view_->show();
        EXPECT_TRUE(processUntil([&] { return view_->isExposed(); }));
        QCoreApplication::processEvents();
        return *view_;
    }
    // Searches the visual tree (delegates of repeaters are not QObject
    // children), after pages replaced by a step change are really gone.
    QQuickItem* item(const char* name) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        return view_ && view_->rootObject() ? find(view_->rootObject(), QString::fromLatin1(name)) : nullptr;
    }
    static QQuickItem* find(QQuickItem* root, const QString& name) {
        if (root->objectName() == name) return root;
        for (auto* child : root->childItems())
            if (auto* found = find(child, name)) return found;
        return nullptr;
    }
    static void click(QObject* button) { QMetaObject::invokeMethod(button, "clicked"); }
    // What a press of the user does to a switch: it flips, then tells.
    static void flip(QObject* control) {
        QMetaObject::invokeMethod(control, "toggle");
        QMetaObject::invokeMethod(control, "toggled");
    }
    static bool shown(QQuickItem* i) { return i && i->isVisible(); }
    // The buttons a user can press under `root`, in tree order: shown and
    // enabled (switches, which only ask their owner, and the segment already
    // chosen aside).
    static QList<QQuickItem*> pressable(QQuickItem* root) {
        QList<QQuickItem*> found;
        if (!root) return found;
        if (root->isVisible() && root->isEnabled() && root->inherits("QQuickAbstractButton") &&
            !root->inherits("QQuickSwitch") && !root->property("current").toBool())
            found << root;
        for (auto* child : root->childItems()) found << pressable(child);
        return found;
    }
    // The stand-in's Screen Recording row, refused: it can be checked again.
    void refuseScreenRecording() {
        auto rows = settings_.permissionRows;
        auto refused = rows[0].toMap();
        refused["symbol"] = "xmark.circle.fill";
        refused["color"] = "red";
        refused["needsAttention"] = true;
        refused["showsGrant"] = true;
        rows[0] = refused;
        settings_.permissionRows = rows;
    }
    static QStringList texts(const QList<QQuickItem*>& items) {
        QStringList out;
        for (auto* i : items) out << i->property("text").toString();
        return out;
    }

    // Owns the window and its items; the pointers returned by item and find are only borrowed.
    std::unique_ptr<QQuickView> view_;
};

TEST_F(PageViews, SwitchesShowTheOwnersValueAndSnapBackWhenRefused) {
    SV_REQUIRE_QT_X();
    show("SettingsPage.qml", {820, 2400});
    struct Case {
        const char* name;
        const char* call;
    } cases[] = {{"loginSwitch", "setLoginEnabled:1"},
                 {"loggingSwitch", "setLogEnabled:1"},
                 {"updatesSwitch", "setAutomaticChecksEnabled:0"}};
    // Starts this switch as on, so its flip asks for 0 while the other two ask for 1.
    updates_.automaticChecksEnabled = true;
    emit updates_.changed();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* control = item(c.name);
        ASSERT_TRUE(control);
        bool before = control->property("checked").toBool();
        flip(control);
        // The owner was asked and refused: the switch shows its value again.
        EXPECT_EQ(control->property("checked").toBool(), before);
    }
    // An unchanged switch alone would not prove that anything was asked; the recorded calls do.
    EXPECT_TRUE(setup_.calls.contains("setLoginEnabled:1"));
    EXPECT_TRUE(settings_.calls.contains("setLogEnabled:1"));
    EXPECT_TRUE(updates_.calls.contains("setAutomaticChecksEnabled:0"));

    // When the owner does publish, the switch follows, and keeps following.
    setup_.loginEnabled = true;
    // The value goes on and then off, so a switch that stopped following after its flip would miss
    // one of the two.
    emit setup_.changed();
    EXPECT_TRUE(item("loginSwitch")->property("checked").toBool());
    setup_.loginEnabled = false;
    emit setup_.changed();
    EXPECT_FALSE(item("loginSwitch")->property("checked").toBool());
    // Busy: the login switch cannot be changed.
    setup_.loginBusy = true;
    emit setup_.changed();
    EXPECT_FALSE(item("loginSwitch")->isEnabled());
}

TEST_F(PageViews, ReminderCardTakesNoSpaceWithoutAReminder) {
    SV_REQUIRE_QT_X();
    controller_.page = "settings";
    show("Workspace.qml");
    auto* card = item("workspaceReminder");
    auto* pages = item("pageLoader");
    ASSERT_TRUE(card && pages);
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(card->implicitHeight(), 0);
    // Later positions are compared with this measured one, so the test does not depend on the
    // page's exact layout.
    double topWithout = pages->y();

    updates_.hasReminder = true;
    emit updates_.changed();
    EXPECT_TRUE(card->isVisible());
    // Visibility follows the signal at once, but the new position comes with a later layout pass,
    // hence the wait.
    EXPECT_TRUE(processUntil([&] { return pages->y() > topWithout + 40; })) << pages->y();
    EXPECT_GT(card->height(), 40);
    // One appearance of the card must be reported exactly once.
    EXPECT_EQ(updates_.calls.count("markReminderShown"), 1);

    // Not on the connection page; and back to nothing without a reminder.
    controller_.page = "connection";
    // The reminder is still set here, so the page alone hides the card. Further down the help page
    // is current and the reminder is withdrawn, so there its absence is the reason.
    emit controller_.pageChanged();
    EXPECT_FALSE(card->isVisible());
    EXPECT_TRUE(processUntil([&] { return pages->y() == topWithout; })) << pages->y();
    controller_.page = "help";
    emit controller_.pageChanged();
    updates_.hasReminder = false;
    emit updates_.changed();
    EXPECT_FALSE(card->isVisible());
    EXPECT_TRUE(processUntil([&] { return pages->y() == topWithout; })) << pages->y();
}

TEST_F(PageViews, FirstLaunchOpensAtPrepareWithOnlyTheFirstStepOpen) {
    SV_REQUIRE_QT_X();
    show("SetupPage.qml");
    EXPECT_EQ(view_->rootObject()->property("step").toInt(), 0);
    EXPECT_TRUE(setup_.calls.contains("refreshPermissions"));
    for (int i = 0; i < 5; ++i) {
        // Builds the names stepButton_0 to stepButton_4. The temporary byte array lives until the
        // call has returned, which is long enough for the char pointer.
        auto* button = item(QString("stepButton_%1").arg(i).toLatin1());
        ASSERT_TRUE(button);
        EXPECT_EQ(button->isEnabled(), i == 0) << i;
    }
    EXPECT_TRUE(shown(item("startSetup")));
    EXPECT_FALSE(shown(item("previousStep")));
    EXPECT_TRUE(shown(item("connectionHelp")));
    EXPECT_TRUE(shown(item("setupPreparation")));

    // The prepare page's tips follow the method at once.
    auto* tips = item("connectionTips");
    ASSERT_TRUE(tips);
    // Counts the visible direct children whose class name contains "Text". It is a lambda because
    // the count is taken again after the method changes, going from 3 to 1.
    auto visibleTexts = [&] {
        int n = 0;
        for (auto* child : tips->childItems())
            if (child->isVisible() && QString(child->metaObject()->className()).contains("Text")) ++n;
        return n;
    };
    EXPECT_EQ(visibleTexts(), 3);
    setup_.useWiFi = true;
    emit setup_.changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleTexts(), 1);

    click(item("connectionHelp"));
    EXPECT_TRUE(setup_.calls.contains("showHelp"));
}

TEST_F(PageViews, PermissionPageChecksAgainOnEveryPressUntilGrantedThenContinues) {
    SV_REQUIRE_QT_X();
    setup_.firstIncompleteStep = 1;
    show("SetupPage.qml");
    auto* guide = view_->rootObject();
    ASSERT_EQ(guide->property("step").toInt(), 1);
    // X shows no consent dialog and has no privacy pane: the one action reads
    // the state again, the same on every press.
    EXPECT_EQ(texts(pressable(item("screenPermissionPage"))), QStringList{"Check again"});
    EXPECT_TRUE(shown(item("permissionNote")));
    click(item("permissionCheckAgain"));
    click(item("permissionCheckAgain"));
    EXPECT_EQ(setup_.calls.count("checkAgain"), 2);
    EXPECT_EQ(texts(pressable(item("screenPermissionPage"))), QStringList{"Check again"});

    // Granted: only "Continue"; it advances to the first incomplete step.
    setup_.firstIncompleteStep = 2;
    setup_.changePermissions(true, false);
    EXPECT_EQ(texts(pressable(item("screenPermissionPage"))), QStringList{"Continue"});
    click(item("permissionContinue"));
    EXPECT_EQ(guide->property("step").toInt(), 2);
    // The control page has no closing note, and offers display only.
    EXPECT_FALSE(shown(item("permissionNote")));
    setup_.firstIncompleteStep = 3;
    click(item("useDisplayOnly"));
    EXPECT_TRUE(setup_.calls.contains("chooseDisplayOnly:1"));
    EXPECT_EQ(guide->property("step").toInt(), 3);
}

TEST_F(PageViews, WithdrawnPermissionPullsTheGuideBackAndTheVerifyButtonWaitsForThePicture) {
    SV_REQUIRE_QT_X();
    setup_.firstIncompleteStep = 3;
    show("SetupPage.qml");
    auto* guide = view_->rootObject();
    ASSERT_EQ(guide->property("step").toInt(), 3);
    auto* confirm = item("confirmPicture");
    ASSERT_TRUE(shown(confirm));
    // The button is visible from the start but stays disabled until canConfirmPicture is
    // published.
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_FALSE(shown(item("wifiHint")));
    setup_.useWiFi = true;
    emit setup_.changed();
    EXPECT_TRUE(shown(item("wifiHint")));

    setup_.canConfirmPicture = true;
    emit setup_.changed();
    EXPECT_TRUE(confirm->isEnabled());

    // Granting does not advance; withdrawing pulls back.
    setup_.firstIncompleteStep = 4;
    // The guide is at step 3 and the first incomplete step is now 4, so it stays. With the value 1
    // below, which lies before the current step, it moves back to 1.
    setup_.changePermissions(true, true);
    EXPECT_EQ(guide->property("step").toInt(), 3);
    setup_.firstIncompleteStep = 1;
    setup_.changePermissions(false, true);
    EXPECT_EQ(guide->property("step").toInt(), 1);
}

TEST_F(PageViews, StartupStepShowsItsActionsAndTheMessageOnlyWhenThereIsOne) {
    SV_REQUIRE_QT_X();
    setup_.firstIncompleteStep = 4;
    show("SetupPage.qml");
    ASSERT_TRUE(shown(item("setupStartupPage")));
    EXPECT_TRUE(setup_.calls.contains("startupActionsAppeared"));
    EXPECT_FALSE(shown(item("loginMessage")));
    EXPECT_FALSE(shown(item("startupResume")));
    setup_.loginMessage = "The autostart folder cannot be written.";
    controller_.shouldStayArmed = false;
    // The message and the resume button depend on different adapters, so each needs its own
    // signal.
    emit setup_.changed();
    emit controller_.shouldStayArmedChanged();
    EXPECT_TRUE(shown(item("loginMessage")));
    EXPECT_TRUE(shown(item("startupResume")));
    click(item("setUpLater"));
    click(item("startupPrimary"));
    EXPECT_TRUE(setup_.calls.contains("finishSetup:0"));
    EXPECT_TRUE(setup_.calls.contains("startupPrimaryAction"));
    setup_.loginBusy = true;
    emit setup_.changed();
    // A busy login blocks the primary action, while "set up later" stays available as a way out.
    EXPECT_FALSE(item("startupPrimary")->isEnabled());
    EXPECT_TRUE(item("setUpLater")->isEnabled());
}

TEST_F(PageViews, SettingsRowsFollowTheirOwners) {
    SV_REQUIRE_QT_X();
    show("SettingsPage.qml", {820, 2400});
    EXPECT_FALSE(shown(item("pairingBlock")));
    settings_.targetIsWiFi = true;
    emit settings_.changed();
    EXPECT_TRUE(shown(item("pairingBlock")));
    EXPECT_FALSE(shown(item("presentationCaption")));
    settings_.presentationCaption = "No tray or taskbar icon.";
    emit settings_.changed();
    EXPECT_TRUE(shown(item("presentationCaption")));
    EXPECT_FALSE(shown(item("testInternet")));
    EXPECT_FALSE(shown(item("networkDiagnosticsList")));
    EXPECT_FALSE(item("exportReport")->isEnabled());
    EXPECT_FALSE(item("clearLog")->isEnabled());
    EXPECT_FALSE(shown(item("logMessage")));
    EXPECT_FALSE(shown(item("settingsDownload")));
    updates_.hasAvailableUpdate = true;
    updates_.checking = true;
    emit updates_.changed();
    EXPECT_TRUE(shown(item("settingsDownload")));
    EXPECT_TRUE(shown(item("settingsReleaseNotes")));
    EXPECT_FALSE(item("checkForUpdates")->isEnabled());
    // Permission rows: "Check again" on a refused row that can be checked,
    // nothing on a granted one or on Local Network, which follows Bonjour.
    EXPECT_TRUE(texts(pressable(item("permissionsSection"))).isEmpty());
    refuseScreenRecording();
    emit settings_.changed();
    EXPECT_EQ(texts(pressable(item("permissionsSection"))), QStringList{"Check again"});
    click(item("grant_screenRecording"));
    EXPECT_TRUE(settings_.calls.contains("grantPermission:screenRecording"));

    // Changes of the mode or quality made anywhere restart once each.
    controller_.calls.clear();
    emit settings_.qualityChanged();
    emit controller_.modeChanged();
    EXPECT_EQ(controller_.calls.count("restartIfActive"), 2);
}

// A button that shows must do something: ask an owner, switch the page or
// change what the page shows. Each page in the states that show the most
// buttons; every press is checked on its own.
TEST_F(PageViews, EveryButtonShownDoesSomething) {
    SV_REQUIRE_QT_X();
    struct Case {
        const char* file;
        std::function<void()> state;
        std::function<void(QQuickItem*)> root;
    } cases[] = {
        {"HelpPage.qml", [] {}, {}},
        {"SetupConnectionCheck.qml", [this] { setup_.useWiFi = true; }, {}},
        {"SetupConnectionCheck.qml", [this] { setup_.verifyRecovery = "reconnect"; }, {}},
        {"SetupConnectionCheck.qml", [this] { setup_.verifyRecovery = "resume"; }, {}},
        {"SetupPermissionPage.qml", [] {}, {}},
        {"SetupPermissionPage.qml", [] {}, [](QQuickItem* r) { r->setProperty("isScreen", false); }},
        {"SettingsPage.qml",
         [this] {
             refuseScreenRecording();
             settings_.logHasData = true;
             updates_.hasAvailableUpdate = true;
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        c.state();
        show(c.file, {820, 2400});
        if (c.root) c.root(view_->rootObject());
        QCoreApplication::processEvents();
        auto buttons = pressable(view_->rootObject());
        auto trace = [&] {
            int shownItems = 0;
            std::function<void(QQuickItem*)> count = [&](QQuickItem* i) {
                if (!i->isVisible()) return;
                ++shownItems;
                for (auto* child : i->childItems()) count(child);
            };
            count(view_->rootObject());
            return QStringList{
                controller_.calls.join(","), setup_.calls.join(","), settings_.calls.join(","),
                updates_.calls.join(","),    controller_.page,       QString::number(shownItems)}
                .join(" | ")
                .toStdString();
        };
        for (auto* button : buttons) {
            auto before = trace();
            if (button->property("checkable").toBool())
                flip(button);
            else
                click(button);
            QCoreApplication::processEvents();
            EXPECT_NE(trace(), before) << button->objectName().toStdString() << " \""
                                       << button->property("text").toString().toStdString() << "\"";
        }
    }
}

// The export must not depend on the page that started it. The test opens the dialog from the
// settings page, removes that page, and only then accepts the dialog.
TEST_F(PageViews, PageSwitchWhileTheSaveDialogIsOpenStillWritesTheReport) {
    SV_REQUIRE_QT_X();
    diagnostics::testing::LogFixture logFiles;
    // The empty deleter lets the executor share a time source that belongs to logFiles. logFiles
    // is declared first and therefore outlives the executor.
    ManualExecutor main{std::shared_ptr<ManualTimeSource>(&logFiles.time, [](ManualTimeSource*) {})};
    auto dialogOwner = std::make_unique<ui::WidgetSaveDialog>();
    // Kept before ownership moves to the exporter; the pointer is valid as long as the exporter
    // holds the dialog object.
    auto* dialog = dialogOwner.get();
    ui::DiagnosticExport exporter(std::move(dialogOwner));
    auto logController =
        diagnostics::DiagnosticLogController::create(*logFiles.log, logFiles.settings, main, exporter);
    logController->setEnabled(true);
    logFiles.log->log("line for the exported report");
    settings_.logHasData = true;
    // Captures local variables by reference, so the callback may run only while this test body
    // does.
    settings_.onExport = [&] { exporter.start(logController); };

    controller_.page = "settings";
    show("Workspace.qml");
    auto* page = item("settingsPage");
    ASSERT_TRUE(page);
    auto* button = page->findChild<QQuickItem*>("exportReport");
    ASSERT_TRUE(button);
    click(button);
    // The press returned with the dialog open: no loop runs inside the page.
    ASSERT_TRUE(exporter.dialogOpen());
    ASSERT_TRUE(dialog->dialog());

    controller_.page = "help";
    emit controller_.pageChanged();
    // item flushes deferred deletions on each try, so null here means the page has really gone,
    // not just been hidden.
    ASSERT_TRUE(processUntil([&] { return item("settingsPage") == nullptr; }));

    // The user saves under the proposed name in a folder of their choice.
    auto target = logFiles.dir / "Sundervale-Diagnostics.txt";
    dialog->dialog()->setDirectory(QString::fromStdString(logFiles.dir.string()));
    // Read before accepting, while the dialog still exists; it only serves the failure message
    // below.
    std::string chosen = dialog->dialog()->selectedFiles().join(",").toStdString();
    // QFileDialog declares accept as protected, but it is public in QDialog. The cast makes the
    // call possible, and being virtual it still runs the file dialog's version.
    static_cast<QDialog*>(dialog->dialog())->accept();
    ASSERT_TRUE(processUntil([&] { return !exporter.dialogOpen(); }));
    EXPECT_TRUE(std::filesystem::exists(target)) << logController->message.get() << " " << chosen;
    EXPECT_EQ(logController->message.get(), "Sanitized report saved. Nothing was uploaded.");
    // Looks for the line logged earlier, since an empty file would also pass the check for
    // existence.
    EXPECT_NE(diagnostics::testing::readFile(target).find("line for the exported report"), std::string::npos);
    // Released while the log, the executor and the exporter it was created with still exist.
    logController.reset();
}

}  // namespace
namespace {

// Shown after the guide opened at a later step, "Previous step" still gets
// its own place beside "Connection help".
TEST_F(PageViews, BottomBarLinksSitSideBySide) {
    SV_REQUIRE_QT_X();
    // Opens the guide at step 1 because "Previous step" is not shown on step 0.
    setup_.firstIncompleteStep = 1;
    show("SetupPage.qml");
    auto* previous = item("previousStep");
    auto* help = item("connectionHelp");
    ASSERT_TRUE(shown(previous) && shown(help));
    // The help link must start at or after the right edge of the other: with x 10 and width 90 it
    // has to be at 100 or more. The wait gives the layout time to place both.
    EXPECT_TRUE(processUntil([&] { return help->x() >= previous->x() + previous->width(); }))
        << previous->x() << " " << help->x();
}

}  // namespace
