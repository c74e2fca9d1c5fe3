// The setup guide's and the settings page's adapters over a real controller
// with scripted collaborators: finishing setup, the startup step's primary
// button, the code field, the pickers and the restart on a quality change
// made while the settings page is on screen.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>

#include "controller/ControllerFixture.h"
#include "qt/OutsideText.h"
#include "qt/QtTest.h"
#include "ui/ConnectionPanelModel.h"
#include "ui/ControllerAdapter.h"
#include "ui/SettingsAdapter.h"
#include "ui/SetupAdapter.h"
#include "ui/UiEngine.h"
#include "ui/UpdatesAdapter.h"

using namespace sv;
using namespace sv::app;
using namespace sv::app::testing;

namespace {

// Takes the place of a browser: it notes the address and reports success, so a test can check
// which link was asked for without anything being opened.
class RecordingOpener final : public http::UrlOpener {
  public:
    bool open(const http::Url& url) override {
        opened.push_back(url.text());
        return true;
    }
    std::vector<std::string> opened;
};

// Both adapters share the controller, settings, probe and login items that the base fixture
// supplies. A test calls make() first, since the controller and both adapters exist only after it.
// What the adapters must find at their start, such as a login status or a registration failure, is
// scripted before make().
class PageAdapters : public ControllerFixture {
  protected:
    // With idle true the controller starts unarmed and without a session, so a test can count
    // sessions from zero. With false there is already one live session after make(), which the
    // streaming and restart tests rely on.
    void make(bool idle = true) {
        if (idle)
            createIdle();
        else
            create();
        setup = std::make_unique<ui::SetupAdapter>(controller, settings, opener);
        // Of the callbacks handed over here only the one that counts into `arranged` is observed;
        // the others are inert.
        page = std::make_unique<ui::SettingsAdapter>(ui::SettingsAdapter::Parts{
            controller, nullptr, nullptr, [] { return false; }, [this] { ++arranged; }, [] {}});
    }
    // Leaves the startup step as the only one open. The probe is just a scripted answer, so
    // refresh() has to follow it for the controller's permissions to take the new values. Needs
    // make() to have run.
    void completeEarlierSteps() {
        controller->setup->prepared = true;
        controller->setup->connectionVerified = true;
        probe->screen = true;
        probe->access = true;
        controller->permissions->refresh();
    }
    // A derived destructor runs before that of its base, so both adapters let go while the
    // fixture's controller and settings still exist.
    ~PageAdapters() override {
        page.reset();
        setup.reset();
    }

    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::unique_ptr<ui::SetupAdapter> setup;
    std::unique_ptr<ui::SettingsAdapter> page;
    int arranged = 0;
};

// Walks one guide from refusal to success: finishing is ignored while earlier steps are open, a
// registered login item alone does not change that, and the same finishSetup(false) call succeeds
// once the steps are complete. Success shows in three places: the finished flag, the stored
// setting and the move to the connection page.
TEST_F(PageAdapters, SetUpLaterFinishesOnlyWithEveryEarlierStepComplete) {
    make();
    controller->page = MacPage::setup;
    setup->startupActionsAppeared();
    setup->finishSetup(false);
    EXPECT_FALSE(controller->setup->finished.get());
    EXPECT_EQ(controller->page.get(), MacPage::setup);

    // The primary button still registers the login item, but setup stays open.
    setup->startupPrimaryAction();
    EXPECT_EQ(loginItems->calls, std::vector<std::string>{"register"});
    EXPECT_TRUE(setup->loginEnabled());
    EXPECT_FALSE(controller->setup->finished.get());
    EXPECT_EQ(controller->page.get(), MacPage::setup);

    // Display only instead of input works as well as input.
    controller->setup->prepared = true;
    controller->setup->connectionVerified = true;
    controller->setup->displayOnly = true;
    // Unlike in completeEarlierSteps(), no permissions refresh follows this change, so the finish
    // below is expected to notice the granted screen capture by itself.
    probe->screen = true;
    setup->finishSetup(false);
    EXPECT_TRUE(controller->setup->finished.get());
    EXPECT_TRUE(settings.boolForKey("setup.finished"));
    EXPECT_EQ(controller->page.get(), MacPage::connection);
}

TEST_F(PageAdapters, PrimaryButtonEnablesTheLoginItemAndFinishesInOnePress) {
    make();
    completeEarlierSteps();
    controller->page = MacPage::setup;
    setup->startupActionsAppeared();
    EXPECT_EQ(setup->startupPrimaryTitle(), "Enable and finish setup");
    int finishedChanges = 0;
    // Counts publications rather than reading the end value, because a second finish in the same
    // press would leave the flag looking just the same.
    auto counting = controller->setup->finished.onPublish([&](const bool&) { ++finishedChanges; });
    setup->startupPrimaryAction();
    EXPECT_EQ(loginItems->calls, std::vector<std::string>{"register"});
    EXPECT_TRUE(controller->setup->finished.get());
    EXPECT_EQ(finishedChanges, 1);
    EXPECT_EQ(controller->page.get(), MacPage::connection);
}

// A press while approval is pending leaves setup open but is remembered: when a later refresh
// finds the login item enabled, that completes the finish the press had asked for.
TEST_F(PageAdapters, ApprovalGivenLaterFinishesWithoutAnotherPress) {
    loginItems->current = loginitem::LoginItemStatus::requiresApproval;
    make();
    completeEarlierSteps();
    controller->page = MacPage::setup;
    setup->startupActionsAppeared();
    EXPECT_EQ(setup->startupPrimaryTitle(), "Open Login Items…");
    setup->startupPrimaryAction();
    EXPECT_FALSE(controller->setup->finished.get());
    // The user approves elsewhere and comes back.
    loginItems->current = loginitem::LoginItemStatus::enabled;
    controller->loginItem->refresh();
    EXPECT_TRUE(controller->setup->finished.get());
    EXPECT_EQ(controller->page.get(), MacPage::connection);
}

// The counterpart of the approval case: here the login item is switched on through
// setLoginEnabled(), not through the primary button, so no finish is waiting and setup stays open.
// The button then has only the finishing left to do, which its title reflects.
TEST_F(PageAdapters, LoginItemEnabledElsewhereDoesNotFinishUnlessTheRowAskedForIt) {
    make();
    completeEarlierSteps();
    controller->page = MacPage::setup;
    setup->startupActionsAppeared();
    setup->setLoginEnabled(true);
    EXPECT_TRUE(setup->loginEnabled());
    EXPECT_FALSE(controller->setup->finished.get());
    EXPECT_EQ(setup->startupPrimaryTitle(), "Finish setup");
    setup->startupPrimaryAction();
    EXPECT_TRUE(controller->setup->finished.get());
}

// All earlier steps are complete, so the failed registration is the one thing that can hold setup
// open. Both adapters read the same login item, which is why the error raised through the guide
// also turns the settings page's caption red.
TEST_F(PageAdapters, FailedRegistrationLeavesItsMessageAndFinishesNothing) {
    loginItems->failure = "The autostart folder cannot be written.";
    make();
    completeEarlierSteps();
    setup->startupActionsAppeared();
    setup->startupPrimaryAction();
    EXPECT_FALSE(controller->setup->finished.get());
    EXPECT_EQ(setup->loginMessage(), "The autostart folder cannot be written.");
    EXPECT_EQ(page->loginCaption().value("color").toString(), "red");
}

// The numbers are step indexes: 0 prepare, 1 screen capture, 2 input, 3 verify, 4 startup. The
// calls answer with the step to show next, the first one not yet complete. With preparation done
// and both permissions granted that is 3, and step 4 stays closed until the picture has been
// verified.
TEST_F(PageAdapters, GuideStepsFollowTheProgressAndPermissions) {
    make();
    EXPECT_EQ(setup->refreshPermissions(), 0);
    EXPECT_EQ(setup->startSetup(), 1);  // no screen capture yet
    probe->screen = true;
    probe->access = true;
    EXPECT_EQ(setup->refreshPermissions(), 3);
    EXPECT_TRUE(setup->stepComplete(2));
    EXPECT_FALSE(setup->stepOpen(4));
    // Withdrawn in the session: verify is pulled back to screen.
    probe->screen = false;
    controller->permissions->refresh();
    // Step 3 is asked for, but with screen capture withdrawn the first incomplete step is 1, so
    // the answer is 1.
    EXPECT_EQ(setup->clampStep(3), 1);
    // Display only: verify comes next even without input.
    probe->screen = true;
    probe->access = false;
    controller->permissions->refresh();
    EXPECT_EQ(setup->chooseDisplayOnly(true), 3);
    // Taking the choice back makes input count again; the probe still denies it, so the guide
    // returns to step 2.
    EXPECT_EQ(setup->chooseDisplayOnly(false), 2);
}

// A session exists from the start, yet confirmPicture() answers -1 and stores nothing until the
// phase is streaming. After that it marks the connection verified and answers with the next step,
// 4.
TEST_F(PageAdapters, PictureIsConfirmedOnlyWhileStreaming) {
    make(false);
    controller->setup->prepared = true;
    probe->screen = true;
    probe->access = true;
    controller->permissions->refresh();
    EXPECT_EQ(setup->confirmPicture(), -1);
    EXPECT_FALSE(controller->setup->connectionVerified.get());
    // The scripted session has to finish its start and report the phase, and run() lets the
    // controller handle both before its phase is read.
    session().finishStart();
    session().callbacks.onPhase(MacConnectionPhase::streaming);
    run();
    ASSERT_EQ(controller->connectionPhase.get(), MacConnectionPhase::streaming);
    EXPECT_TRUE(setup->canConfirmPicture());
    EXPECT_EQ(setup->confirmPicture(), 4);
    EXPECT_TRUE(settings.boolForKey("setup.verified"));
}

TEST_F(PageAdapters, ResumeArmsAndStartsAndTheWiFiChoiceIsStored) {
    make();
    ASSERT_FALSE(controller->shouldStayArmed.get());
    EXPECT_EQ(setup->verifyRecovery(), "resume");
    setup->resumeConnections();
    run();
    EXPECT_TRUE(controller->shouldStayArmed.get());
    EXPECT_EQ(factory->sessions.size(), 1u);
    EXPECT_EQ(setup->verifyRecovery(), "none");

    EXPECT_FALSE(setup->useWiFi());
    setup->setUseWiFi(true);
    EXPECT_TRUE(settings.boolForKey("setup.preferWiFi"));
    // A second adapter over the same settings starts with the stored choice, which shows that it
    // does not live only in the first adapter's memory.
    ui::SetupAdapter again(controller, settings, opener);
    EXPECT_TRUE(again.useWiFi());

    setup->openStoreLink();
    ASSERT_EQ(opener->opened.size(), 1u);
    // rfind with start position 0 can match only at the beginning, so this is a test for the
    // prefix.
    EXPECT_EQ(opener->opened[0].rfind("https://", 0), 0u);
}

// Editing drops the space, the letter and the hyphen and keeps the digits, including those outside
// ASCII. Submitting passes that same text on to the session's request; submitting again while the
// controller runs must not create a second session.
TEST_F(PageAdapters, CodeFieldKeepsNumbersAndItsReturnArmsAndStartsOnlyWhenIdle) {
    make();
    page->editPairingCode(QString::fromUtf8("\xd9\xa1\xd9\xa2 a-3"));
    // The literal is split before the 3 because a hex escape takes every hex digit that follows:
    // written together, the last escape would swallow the 3 and no longer fit in one byte.
    EXPECT_EQ(controller->pairingCode.get(),
              "\xd9\xa1\xd9\xa2"
              "3");
    page->codeSubmitted();
    run();
    EXPECT_TRUE(controller->shouldStayArmed.get());
    ASSERT_EQ(factory->sessions.size(), 1u);
    EXPECT_EQ(factory->last()->request.pairingCode,
              "\xd9\xa1\xd9\xa2"
              "3");
    ASSERT_TRUE(controller->running.get());
    page->codeSubmitted();
    run();
    EXPECT_EQ(factory->sessions.size(), 1u);
}

TEST_F(PageAdapters, ConnectionPickerListsDevicesAndSelectsTargets) {
    make();
    EXPECT_EQ(page->connectionTitles(), QStringList{"USB (wired)"});
    usb({device("A", "Ann"), device("B", std::nullopt, 2)});
    bonjour({service("Desk")});
    // The order fixes what an index means: the wired entry first, then the USB devices, then the
    // Wi-Fi services. A device without a name gets a general title. Index 3 below is therefore the
    // service "Desk".
    EXPECT_EQ(page->connectionTitles(),
              (QStringList{"USB (wired)", "Ann (USB)", "iPhone / iPad (USB)", "Desk (Wi-Fi)"}));
    page->selectConnection(3);
    run();
    EXPECT_TRUE(controller->target.get().isWiFi());
    EXPECT_TRUE(page->targetIsWiFi());
    EXPECT_EQ(page->connectionIndex(), 3);
    page->selectConnection(9);  // out of range: nothing
    EXPECT_TRUE(controller->target.get().isWiFi());

    page->arrangeDisplays();
    EXPECT_EQ(arranged, 1);
    EXPECT_EQ(page->virtualDisplayStatus().value("text").toString(), "Physical-display fallback");
}

// No refresh() follows the probe's change: grantPermission() itself has to reread. It is called
// for screen recording only, yet the second row must turn green too. The third row depends on
// neither grant and turns green once a service has been found.
TEST_F(PageAdapters, GrantOnScreenRecordingRereadsBothPermissionsAtOnce) {
    make();
    auto rows = page->permissionRows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toMap().value("color").toString(), "red");
    EXPECT_EQ(rows[2].toMap().value("color").toString(), "orange");
    probe->screen = true;
    probe->access = true;
    page->grantPermission("screenRecording");
    rows = page->permissionRows();
    EXPECT_EQ(rows[0].toMap().value("color").toString(), "green");
    EXPECT_EQ(rows[1].toMap().value("color").toString(), "green");
    bonjour({service("Desk")});
    EXPECT_EQ(page->permissionRows()[2].toMap().value("color").toString(), "green");
}

// The settings page on screen with the real adapters: each change of the
// quality or the mode restarts a live session once; paused, nothing starts.
class SettingsOnScreen : public PageAdapters {
  protected:
    // Call after make(), which creates two of the four objects exposed here. The names are set
    // before the source is loaded, because the page's bindings look them up as it is created.
    void show() {
        controllerAdapter = std::make_unique<ui::ControllerAdapter>(controller);
        updates = std::make_unique<ui::UpdatesAdapter>(controller);
        ui.expose("controller", controllerAdapter.get());
        ui.expose("updates", updates.get());
        ui.expose("setup", setup.get());
        ui.expose("settings", page.get());
        view = std::make_unique<QQuickView>(&ui.engine(), nullptr);
        view->setSource(ui::UiEngine::view("SettingsPage.qml"));
        ASSERT_TRUE(view->rootObject());
    }
    // The view goes first, while everything its bindings refer to is still alive. Then the
    // engine's names are cleared, before the adapters behind them are destroyed, some as members
    // of this class and the rest by the base.
    ~SettingsOnScreen() override {
        view.reset();
        ui.expose("controller", nullptr);
        ui.expose("updates", nullptr);
        ui.expose("setup", nullptr);
        ui.expose("settings", nullptr);
    }
    ui::UiEngine ui;
    std::unique_ptr<ui::ControllerAdapter> controllerAdapter;
    std::unique_ptr<ui::UpdatesAdapter> updates;
    std::unique_ptr<QQuickView> view;
};

// The session count tells the story: 1 at the start, 2 after the new quality, still 2 when the
// same quality is set again, 3 after the mode change, and still 3 for a change made after stop()
// has disarmed the controller.
TEST_F(SettingsOnScreen, QualityChangeRestartsALiveSessionOnceAndNothingWhilePaused) {
    make(false);
    show();
    ASSERT_EQ(factory->sessions.size(), 1u);
    page->setQuality("balanced");
    run();
    EXPECT_EQ(factory->sessions.size(), 2u);
    EXPECT_EQ(factory->sessions[0]->stops, 1);
    EXPECT_EQ(controller->quality.get(), StreamQuality::balanced);
    page->setQuality("balanced");  // no change, no restart
    run();
    EXPECT_EQ(factory->sessions.size(), 2u);
    controller->mode = CaptureMode::extend;  // from anywhere while the page is shown
    run();
    EXPECT_EQ(factory->sessions.size(), 3u);

    controller->stop();
    run();
    ASSERT_FALSE(controller->shouldStayArmed.get());
    page->setQuality("fast");
    run();
    EXPECT_EQ(factory->sessions.size(), 3u);
    EXPECT_FALSE(controller->running.get());
}

// The restart depends on the page being loaded, not on the adapter: with the view gone, the same
// setQuality() call leaves the first session as the only one.
TEST_F(SettingsOnScreen, NoRestartOnceThePageIsGone) {
    make(false);
    show();
    view.reset();
    page->setQuality("fast");
    run();
    EXPECT_EQ(factory->sessions.size(), 1u);
}

// Device and service names anyone can choose, through the real controller
// and adapters into every view that lists or shows them: each list opened,
// each name shown as given, and the views live on.
class NamesOnScreen : public PageAdapters {
  protected:
    // Call after make(), and before any view is loaded. The connection panel is among the views,
    // so panelState is exposed here as well; its host callbacks do nothing.
    void expose() {
        controllerAdapter = std::make_unique<ui::ControllerAdapter>(controller);
        panel = std::make_unique<ui::ConnectionPanelModel>(controller, ui::PanelHost{[](auto) {}, [] {}});
        updatesAdapter = std::make_unique<ui::UpdatesAdapter>(controller);
        ui.expose("controller", controllerAdapter.get());
        ui.expose("panelState", panel.get());
        ui.expose("updates", updatesAdapter.get());
        ui.expose("setup", setup.get());
        ui.expose("settings", page.get());
    }
    // Clears the names while the adapters are still alive, as members and the base's adapters are
    // destroyed only after this body. The views are locals of the test and already gone by then.
    ~NamesOnScreen() override {
        for (auto name : {"controller", "panelState", "updates", "setup", "settings"})
            ui.expose(name, nullptr);
    }
    ui::UiEngine ui;
    std::unique_ptr<ui::ControllerAdapter> controllerAdapter;
    std::unique_ptr<ui::ConnectionPanelModel> panel;
    std::unique_ptr<ui::UpdatesAdapter> updatesAdapter;
};

// Each name is used twice, for a USB device and for a Wi-Fi service, so both ways into the lists
// are covered.
TEST_F(NamesOnScreen, EveryListShowsDeviceAndServiceNamesAsGiven) {
    SV_REQUIRE_QT_X();
    make();
    const auto names = sv::testing::hostileNames();
    UsbDeviceList devices;
    std::vector<net::BrowseResult> services;
    for (int i = 0; i < names.size(); ++i) {
        devices.push_back(device("udid-" + std::to_string(i), names[i].toStdString(), i + 1));
        services.push_back(service(names[i].toStdString()));
    }
    usb(devices);
    bonjour(services);
    expose();
    // Every name reaches the pickers' titles unchanged.
    const auto titles = controllerAdapter->targetTitles();
    ASSERT_EQ(titles, page->connectionTitles());
    // One wired entry plus a device and a service for each name. filter() matches substrings, so
    // the count of 2 below also requires that no name is contained in another one's title.
    ASSERT_EQ(titles.size(), 1 + 2 * names.size());
    for (const auto& name : names) EXPECT_EQ(titles.filter(name).size(), 2) << name.toStdString();
    // The current target is one of them, so the closed pickers show a name too.
    controllerAdapter->selectTarget(int(names.size()) + 1);
    run();
    ASSERT_EQ(controllerAdapter->selectedTarget(), int(names.size()) + 1);

    struct View {
        const char* file;
        const char* picker;  // the connection picker
        int lists;           // every picker of the view
    } views[] = {{"HelpPage.qml", "targetPicker", 1},
                 {"SetupConnectionCheck.qml", "targetPicker", 1},
                 {"SettingsPage.qml", "connectionPicker", 3},
                 {"ConnectionPanel.qml", nullptr, 0}};
    for (const auto& v : views) {
        SCOPED_TRACE(v.file);
        // A new view for each file on the one shared engine; it is destroyed at the end of its
        // round, before the next file is loaded.
        QQuickView view(&ui.engine(), nullptr);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(820, 2400);
        view.setSource(ui::UiEngine::view(v.file));
        ASSERT_TRUE(view.rootObject());
        view.show();
        // The window has to be exposed before the checks below open its lists.
        ASSERT_TRUE(sv::testing::processUntil([&] { return view.isExposed(); }));
        if (v.picker) {
            auto* picker = sv::testing::findItem(view.rootObject(), v.picker);
            ASSERT_TRUE(picker);
            EXPECT_EQ(sv::testing::listedTexts(picker), titles);
            EXPECT_EQ(picker->property("displayText").toString(), titles[names.size() + 1]);
        }
        // Comparing the number of lists opened with the expected one keeps the check from passing
        // on a view where no list was found.
        EXPECT_EQ(sv::testing::checkEveryList(view, view.rootObject()), v.lists);
        sv::testing::expectNoNameAsMarkup(view, names);
        // Handles pending work while this view still exists, so that trouble left behind by its
        // lists shows up in this round.
        run();
    }
}

}  // namespace
