// The setup guide's and the settings page's rule tables, the desktop tools
// they open, and the export of the diagnostic report without a blocking dialog.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <set>

#include "core/Executor.h"
#include "diagnostics/LogFixture.h"
#include "ui/DesktopSettings.h"
#include "ui/DiagnosticExport.h"
#include "ui/SettingsPageRules.h"
#include "ui/SetupGuideRules.h"

using namespace sv;
using namespace sv::ui;
using app::MacSetupStep;
using sender::MacConnectionPhase;

namespace {

// Checks the rules behind the setup guide and the settings page, the lookup of desktop tools, and
// the export of the diagnostic report. The rule tests pass a snapshot or input struct to a
// function and compare the step, text or symbol it returns. The tool tests put small files in a
// temporary folder and search it. The export tests hold the dialog's answer back until they give
// it themselves, so the time between opening and answering can be examined. The snapshot's flags
// are positional: prepared, screen, input, display-only, verified.
MacSetupSnapshot snap(bool prepared, bool screen, bool input, bool displayOnly, bool verified) {
    return {prepared, screen, input, displayOnly, verified};
}

// Display-only is false here, so the control step counts as done through the input permission
// alone. The tests share this constant and must not depend on display-only being set in it.
const MacSetupSnapshot everything = snap(true, true, true, false, true);

// The earliest gap wins, whatever the later flags say: the first row has all the later flags set
// and still yields prepare. Display-only stands in for the input permission, so (true, true,
// false, true, false) passes control and stops at verify, while the same row with display-only off
// and verified on stops at control.
TEST(SetupGuideRules, FirstIncompleteStepFollowsTheStepsInOrder) {
    struct Case {
        MacSetupSnapshot snapshot;
        MacSetupStep first;
    } cases[] = {
        {snap(false, true, true, true, true), MacSetupStep::prepare},
        {snap(true, false, true, false, true), MacSetupStep::screen},
        {snap(true, true, false, false, true), MacSetupStep::control},
        {snap(true, true, false, true, false), MacSetupStep::verify},
        {snap(true, true, true, false, false), MacSetupStep::verify},
        {snap(true, true, false, true, true), MacSetupStep::startup},
        {everything, MacSetupStep::startup},
    };
    // The raw value of the expected step is printed on failure, to tell which row of the table
    // broke.
    for (const auto& c : cases) EXPECT_EQ(firstIncompleteStep(c.snapshot), c.first) << app::rawValue(c.first);
}

TEST(SetupGuideRules, StepsBeforTheFirstIncompleteOneAreCheckedAndTheRestLocked) {
    // First launch: only the first step opens, nothing is checked.
    MacSetupSnapshot fresh;
    // A default snapshot has to behave as one with nothing done; a flag that defaulted to true
    // would fail here.
    for (auto step : app::allMacSetupSteps) {
        EXPECT_FALSE(stepIsComplete(step, fresh));
        // Comparing two booleans covers both sides in one loop: prepare must be open and the later
        // steps must be locked.
        EXPECT_EQ(stepIsOpen(step, fresh), step == MacSetupStep::prepare);
    }
    // Everything done: steps 1 to 4 checked, startup never; all open.
    for (auto step : app::allMacSetupSteps) {
        // Startup has no completed state even when all the rest is done. That gives
        // firstIncompleteStep a step to return instead of running off the end.
        EXPECT_EQ(stepIsComplete(step, everything), step != MacSetupStep::startup);
        EXPECT_TRUE(stepIsOpen(step, everything));
    }
}

// The result is the earlier of the requested step and the first incomplete one. With only prepare
// done the first incomplete step is screen, so verify drops to screen, while prepare and screen
// stay as they are.
TEST(SetupGuideRules, ClampOnlyEverPullsTheStepBack) {
    auto onlyPrepared = snap(true, false, false, false, false);
    EXPECT_EQ(clampedStep(MacSetupStep::verify, onlyPrepared), MacSetupStep::screen);
    EXPECT_EQ(clampedStep(MacSetupStep::prepare, onlyPrepared), MacSetupStep::prepare);
    EXPECT_EQ(clampedStep(MacSetupStep::screen, onlyPrepared), MacSetupStep::screen);
    // Accessibility withdrawn with display-only set does not pull verify back.
    EXPECT_EQ(clampedStep(MacSetupStep::verify, snap(true, true, false, true, false)), MacSetupStep::verify);
    // Differs from the call above in the display-only flag alone. Without it the missing input
    // permission makes control incomplete again, and verify falls back one step.
    EXPECT_EQ(clampedStep(MacSetupStep::verify, snap(true, true, false, false, false)),
              MacSetupStep::control);
    // Going back moves one step at a time and stops at prepare, which returns itself rather than
    // an invalid step.
    EXPECT_EQ(previousStep(MacSetupStep::screen), MacSetupStep::prepare);
    EXPECT_EQ(previousStep(MacSetupStep::prepare), MacSetupStep::prepare);
    EXPECT_EQ(previousStep(MacSetupStep::startup), MacSetupStep::verify);
}

// The verified flag is false in the ready snapshot, because confirming the picture is offered
// before the connection counts as verified.
TEST(SetupGuideRules, PictureCanBeConfirmedOnlyWhileStreamingWithThePermissionsInPlace) {
    auto ready = snap(true, true, false, true, false);
    for (auto phase : {MacConnectionPhase::waiting, MacConnectionPhase::connecting,
                       MacConnectionPhase::secured, MacConnectionPhase::pairing, MacConnectionPhase::failed})
        EXPECT_FALSE(canConfirmPicture(phase, ready)) << sender::toString(phase);
    // The same snapshot refused in the loop above is accepted once the phase is streaming, so the
    // phase alone made the difference.
    EXPECT_TRUE(canConfirmPicture(MacConnectionPhase::streaming, ready));
    // The next three cases stream but lack one requirement each: control, screen, then
    // preparation.
    EXPECT_FALSE(canConfirmPicture(MacConnectionPhase::streaming, snap(true, true, false, false, false)));
    EXPECT_FALSE(canConfirmPicture(MacConnectionPhase::streaming, snap(true, false, true, false, false)));
    EXPECT_FALSE(canConfirmPicture(MacConnectionPhase::streaming, snap(false, true, true, false, false)));
}

// Both ways of completing control must pass: the input permission in the shared snapshot, and
// display-only in the second one. The four refusals then break prepare, screen, control and verify
// in turn, leaving the other steps complete, so each requirement is shown to count by itself.
TEST(SetupGuideRules, SetupFinishesOnlyWithEveryEarlierStepComplete) {
    EXPECT_TRUE(canFinishSetup(everything));
    EXPECT_TRUE(canFinishSetup(snap(true, true, false, true, true)));
    EXPECT_FALSE(canFinishSetup(snap(false, true, true, false, true)));
    EXPECT_FALSE(canFinishSetup(snap(true, false, true, false, true)));
    EXPECT_FALSE(canFinishSetup(snap(true, true, false, false, true)));
    EXPECT_FALSE(canFinishSetup(snap(true, true, true, false, false)));
}

TEST(SetupGuideRules, StartupTextsFollowTheLoginItem) {
    // The first flag outranks the second: {true, true} already offers to finish. The second only
    // matters while the first is false, where it chooses between opening the Login Items and
    // enabling them.
    EXPECT_EQ(startupPrimaryTitle({true, true}), "Finish setup");
    EXPECT_EQ(startupPrimaryTitle({false, true}), "Open Login Items…");
    EXPECT_EQ(startupPrimaryTitle({false, false}), "Enable and finish setup");
    EXPECT_EQ(startupLoginDetail({true, false}), "Enabled — no need to open the computer app manually.");
    EXPECT_EQ(startupLoginDetail({false, false}),
              "Not enabled yet. Enable this for use without a separate display.");
    EXPECT_EQ(reconnectionTitle(true), "Automatic reconnection is on");
    EXPECT_EQ(reconnectionTitle(false), "Automatic connection paused");
}

TEST(SetupGuideRules, VerifyPageOffersResumeWhenPausedAndReconnectWhenFailed) {
    // A false first argument means paused and is looked at before the phase. A failed connection
    // that is also paused therefore offers resume, not reconnect.
    EXPECT_EQ(verifyRecovery(false, MacConnectionPhase::failed), VerifyRecovery::resumeConnections);
    EXPECT_EQ(verifyRecovery(false, MacConnectionPhase::waiting), VerifyRecovery::resumeConnections);
    EXPECT_EQ(verifyRecovery(true, MacConnectionPhase::failed), VerifyRecovery::reconnect);
    // The five phases other than failed need no recovery while connections are on.
    for (auto phase :
         {MacConnectionPhase::waiting, MacConnectionPhase::connecting, MacConnectionPhase::secured,
          MacConnectionPhase::streaming, MacConnectionPhase::pairing})
        EXPECT_EQ(verifyRecovery(true, phase), VerifyRecovery::none);
    // The hint needs both conditions; dropping either one hides it.
    EXPECT_TRUE(showsWiFiHint(true, true));
    EXPECT_FALSE(showsWiFiHint(false, true));
    EXPECT_FALSE(showsWiFiHint(true, false));
}

TEST(SetupGuideRules, StepLabels) {
    // Labels count from one, with prepare as step 1.
    EXPECT_EQ(stepAccessibilityLabel(MacSetupStep::control), "Step 3: Control permission");
    EXPECT_EQ(stepAccessibilityLabel(MacSetupStep::prepare), "Step 1: Prepare devices");
}

TEST(SettingsPageRules, CodeFieldKeepsEveryNumericCharacterUpToSix) {
    // The strings are raw UTF-8 bytes. Some literals are split because a hex escape swallows the
    // hex digits after it: a 9 written straight after \xbd would become part of the escape. The
    // limit of six counts characters, not bytes, so seven two-byte Arabic-Indic digits are cut to
    // six, which is twelve bytes. Filtering comes before the limit matters: "12a3-4 5" loses the
    // letter, the dash and the space and keeps "12345".
    struct Case {
        const char* typed;
        const char* kept;
    } cases[] = {
        {"", ""},
        {"a", ""},
        {" - ", ""},
        {"12a3-4 5", "12345"},
        {"1234567890", "123456"},
        {"\xd9\xa1\xd9\xa2\xd9\xa3", "\xd9\xa1\xd9\xa2\xd9\xa3"},  // Arabic-Indic 1 2 3
        {"\xc2\xbd"
         "9\xe2\x91\xa0",
         "\xc2\xbd"
         "9\xe2\x91\xa0"},  // one half, 9, circled one
        {"1\xcc\x81"
         "2",
         "1\xcc\x81"
         "2"},  // a digit with a combining accent is one character
        {"\xef\xbc\x91\xef\xbc\x92x", "\xef\xbc\x91\xef\xbc\x92"},  // full-width digits
        {"\xff\xfe"
         "12",
         "12"},  // invalid UTF-8 is dropped
        {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7",
         "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6"},
    };
    for (const auto& c : cases) EXPECT_EQ(filterNumericPairingCode(c.typed), c.kept) << c.typed;
}

// A message is shown unchanged in a warning colour; an empty message means there is none, and the
// caption falls back to its standing text in the secondary colour.
TEST(SettingsPageRules, MessagesReplaceTheirCaptions) {
    EXPECT_EQ(pairingCaption("Wrong code.").color, "orange");
    EXPECT_EQ(pairingCaption("Wrong code.").text, "Wrong code.");
    EXPECT_EQ(pairingCaption("").color, "secondary");
    EXPECT_EQ(loginItemCaption("Could not write the entry.").color, "red");
    EXPECT_EQ(loginItemCaption("").color, "secondary");
    EXPECT_EQ(loginItemCaption("").text,
              "Starts only after you sign in. Sundervale cannot bypass disk-encryption unlock at boot.");
    EXPECT_FALSE(presentationCaption(app::AppPresentation::background).empty());
    EXPECT_TRUE(presentationCaption(app::AppPresentation::menuBar).empty());
    EXPECT_TRUE(presentationCaption(app::AppPresentation::dock).empty());
}

// The background caption names the places the picker's other items put the
// application, in the picker's own words.
TEST(SettingsPageRules, BackgroundCaptionNamesThePickersOtherItems) {
    auto lower = [](std::string text) {
        // The cast is needed because std::tolower is undefined for negative values, and char may
        // be signed, which makes bytes above 127 negative.
        for (auto& ch : text) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        return text;
    };
    auto caption = lower(presentationCaption(app::AppPresentation::background));
    // The added space makes the title end at a word boundary, so a longer word that merely begins
    // with it does not count. Renaming a picker item without updating the caption fails here.
    for (auto p : {app::AppPresentation::menuBar, app::AppPresentation::dock})
        EXPECT_NE(caption.find(lower(app::title(p)) + " "), std::string::npos) << app::title(p);
}

TEST(SettingsPageRules, PermissionRowsNeedAttentionUntilGranted) {
    // The first two arguments are the screen and accessibility grants. The third marks the local
    // network as undetermined, which is not the same as refused.
    auto refused = permissionRows(false, false, true);
    // Stops the test on a wrong count, since the lines below index the rows directly.
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_EQ(refused[0].title, "Screen Recording");
    EXPECT_EQ(refused[1].title, "Accessibility");
    EXPECT_EQ(refused[2].title, "Local Network");
    for (int i = 0; i < 2; ++i) {
        auto look = permissionRowLook(refused[i]);
        EXPECT_EQ(look.status, (SymbolLook{"xmark.circle.fill", "red"}));
        EXPECT_TRUE(look.needsAttention);
        EXPECT_TRUE(look.showsGrant);
        // The tooltip names its own row.
        EXPECT_NE(look.grantToolTip.find(refused[i].title), std::string::npos);
        // 1 - i is the other refused row: 1 for i = 0, and 0 for i = 1.
        EXPECT_EQ(look.grantToolTip.find(refused[1 - i].title), std::string::npos);
    }
    // No Bonjour result: undetermined, orange, its detail and no button.
    auto local = permissionRowLook(refused[2]);
    EXPECT_EQ(local.status, (SymbolLook{"questionmark.circle.fill", "orange"}));
    EXPECT_TRUE(local.needsAttention);
    EXPECT_FALSE(local.showsGrant);

    // With the third argument false the local network row turns green like the other two.
    auto granted = permissionRows(true, true, false);
    for (const auto& row : granted) {
        auto look = permissionRowLook(row);
        EXPECT_EQ(look.status, (SymbolLook{"checkmark.circle.fill", "green"})) << row.title;
        EXPECT_FALSE(look.needsAttention);
        EXPECT_FALSE(look.showsGrant);
    }
    // Undetermined wins over granted.
    PermissionRow odd{PermissionKind::localNetwork, true, true, "x", "y", false};
    EXPECT_EQ(permissionRowLook(odd).status.color, "orange");
}

TEST(SettingsPageRules, DiagnosticRowsAndTheCarrierRow) {
    EXPECT_EQ(diagnosticRowLook(netdiag::DiagnosticSeverity::success),
              (SymbolLook{"checkmark.circle.fill", "green"}));
    EXPECT_EQ(diagnosticRowLook(netdiag::DiagnosticSeverity::warning),
              (SymbolLook{"exclamationmark.triangle.fill", "orange"}));
    EXPECT_EQ(diagnosticRowLook(netdiag::DiagnosticSeverity::unavailable),
              (SymbolLook{"minus.circle.fill", "secondary"}));
    EXPECT_EQ(diagnosticRowLook(netdiag::DiagnosticSeverity::informational),
              (SymbolLook{"info.circle.fill", "blue"}));

    netdiag::OneCableInputs in;
    // Default inputs still give all six rows, with the carrier row last.
    auto rows = networkDetailRows(in);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows.back().id, "carrier");
    EXPECT_EQ(rows.back().severity, netdiag::DiagnosticSeverity::informational);
    auto without = rows.back().detail;
    // Changes one input and leaves the rest alone, so a different carrier text can come from
    // nothing else.
    in.iPhoneNetworkPresent = true;
    auto with = carrierRow(in).detail;
    EXPECT_NE(with, without);
    EXPECT_EQ(with,
              "A tethering interface is present. Carrier entitlement still cannot be read directly by a "
              "computer app.");
    // A set drops duplicates. Six row ids plus the USB control and iPhone Internet ids make 8 only
    // if no two are equal.
    std::set<std::string> ids;
    for (const auto& r : rows) ids.insert(r.id);
    ids.insert(netdiag::OneCableDiagnostic::usbControl(in).id);
    ids.insert(netdiag::OneCableDiagnostic::iPhoneInternet(in).id);
    EXPECT_EQ(ids.size(), 8u);
}

TEST(SettingsPageRules, InternetCheckButtonNeedsThePhoneNetworkAsTheDefaultRoute) {
    netdiag::OneCableInputs in;
    EXPECT_FALSE(internetCheckButton(in).present);
    // Being present is not enough: the button stays hidden until the phone's network is also the
    // default route.
    in.iPhoneNetworkPresent = true;
    EXPECT_FALSE(internetCheckButton(in).present);
    in.iPhoneNetworkIsDefault = true;
    EXPECT_EQ(internetCheckButton(in), (InternetCheckButton{true, "Test Internet", true}));
    // A running check keeps the button in place but disables it, so a second check cannot be
    // started from it. After a failure it is enabled again for another try.
    in.internetCheck = netdiag::InternetCheckState::checking;
    EXPECT_EQ(internetCheckButton(in), (InternetCheckButton{true, "Testing…", false}));
    in.internetCheck = netdiag::InternetCheckState::failed;
    EXPECT_EQ(internetCheckButton(in), (InternetCheckButton{true, "Test Internet", true}));
    // Losing the default route hides the button even though a check result is still stored.
    in.iPhoneNetworkIsDefault = false;
    EXPECT_FALSE(internetCheckButton(in).present);
}

TEST(SettingsPageRules, UpdateTextsAndVirtualDisplayStatus) {
    EXPECT_EQ(reminderTitle("1.4.0", 37), "Sundervale 1.4.0 (37) is available.");
    EXPECT_EQ(updateCheckTitle(true), "Checking…");
    EXPECT_EQ(updateCheckTitle(false), "Check for Updates");
    EXPECT_EQ(virtualDisplayStatus(true).text, "Available");
    EXPECT_EQ(virtualDisplayStatus(true).look, (SymbolLook{"checkmark.circle.fill", "green"}));
    EXPECT_EQ(virtualDisplayStatus(false).text, "Physical-display fallback");
    EXPECT_EQ(virtualDisplayStatus(false).look, (SymbolLook{"exclamationmark.triangle.fill", "orange"}));
}

// --- Desktop tools -------------------------------------------------------------

void makeTool(const std::filesystem::path& path, bool executable = true) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    chmod(path.c_str(), executable ? 0755 : 0644);
}

TEST(DesktopSettings, DisplayToolIsTheFirstKnownOneOnTheSearchPath) {
    auto dir = diagnostics::testing::makeTempDir();
    auto a = dir / "a";
    auto b = dir / "b";
    makeTool(b / "arandr");
    makeTool(a / "xfce4-display-settings");
    makeTool(a / "gnome-control-center", false);  // not executable: skipped
    // Folder a comes first and holds two known tools, but the one that is not executable is passed
    // over, leaving xfce4-display-settings ahead of arandr in b.
    auto tool = findDisplaySettingsTool(a.string() + ":" + b.string());
    EXPECT_EQ(tool.program, (a / "xfce4-display-settings").string());
    EXPECT_TRUE(tool.arguments.empty());

    makeTool(b / "gnome-control-center");
    // The order of known tools outweighs the order of folders: gnome-control-center in b now beats
    // xfce4-display-settings in a. It also needs an argument to open its display panel.
    tool = findDisplaySettingsTool(a.string() + ":" + b.string());
    EXPECT_EQ(tool.program, (b / "gnome-control-center").string());
    EXPECT_EQ(tool.arguments, std::vector<std::string>{"display"});

    // Relative and empty entries are never searched; nothing found, nothing started.
    std::filesystem::current_path(b);
    EXPECT_TRUE(findDisplaySettingsTool(".::b").program.empty());
    EXPECT_FALSE(openDisplaySettings((dir / "none").string()));
    // The working directory belongs to the whole process, so it must leave the temporary folder
    // before that is deleted, or later tests would start in a folder that is gone.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
}

TEST(DesktopSettings, StoreLinkMustBeAnAbsoluteHttpsUrl) {
    // Only the https address passes; plain http, a bare path, an empty string and a file URL are
    // refused.
    EXPECT_TRUE(companionStoreLink("https://apps.example.com/app/sundervale"));
    EXPECT_FALSE(companionStoreLink("http://apps.example.com/app"));
    EXPECT_FALSE(companionStoreLink("/app/sundervale"));
    EXPECT_FALSE(companionStoreLink(""));
    EXPECT_FALSE(companionStoreLink("file:///etc/passwd"));
    // The build's own link is valid (the configuration refuses anything else).
    EXPECT_TRUE(companionStoreLink());
}

// --- The report's export ---------------------------------------------------------

class ScriptedDialog : public SaveDialog {
  public:
    // Returns at once and keeps the callback, so the test decides when, and whether, the user
    // answers.
    void open(const diagnostics::SaveRequest& request, Done done) override {
        requests.push_back(request);
        pending = std::move(done);
    }
    // An unanswered callback is what counts as open; there is no separate flag to keep in step.
    bool isOpen() const override { return bool(pending); }
    void raise() override { ++raises; }
    // Call it only while a request is pending. The callback is taken out before it runs, so the
    // dialog already reads as closed inside it, and a new request made from there would not be
    // overwritten.
    void answer(std::optional<std::filesystem::path> path) {
        auto done = std::exchange(pending, nullptr);
        done(std::move(path));
    }
    std::vector<diagnostics::SaveRequest> requests;
    Done pending;
    int raises = 0;
};

struct ExportFixture : diagnostics::testing::LogFixture, ::testing::Test {
    // The executor wants shared ownership of the clock, but the clock belongs to the base fixture.
    // The empty deleter keeps the pointer from freeing it.
    ManualExecutor main{std::shared_ptr<ManualTimeSource>(&time, [](ManualTimeSource*) {})};
    // Not owned: the exporter holds the dialog, so this pointer is valid only as long as the
    // exporter lives.
    ScriptedDialog* dialog = nullptr;
    std::unique_ptr<DiagnosticExport> exporter;
    std::shared_ptr<diagnostics::DiagnosticLogController> controller;

    // The raw pointer is taken before the dialog is moved into the exporter. The controller comes
    // last because it is given the log, the executor and the exporter.
    ExportFixture() {
        auto d = std::make_unique<ScriptedDialog>();
        dialog = d.get();
        exporter = std::make_unique<DiagnosticExport>(std::move(d));
        controller = diagnostics::DiagnosticLogController::create(*log, settings, main, *exporter);
    }
    // Lets go of the controller while the objects it was given still exist.
    ~ExportFixture() override { controller.reset(); }
    // Turns logging on before writing, so that there is an entry to export.
    void addEntry() {
        controller->setEnabled(true);
        log->log("a line for the report");
    }
};

TEST_F(ExportFixture, DialogOpensWithoutBlockingAndTheAnswerWritesTheReport) {
    addEntry();
    exporter->start(controller);
    // The answer has not been given yet, so reaching this line at all shows that start did not
    // wait for it.
    ASSERT_TRUE(dialog->isOpen());
    ASSERT_EQ(dialog->requests.size(), 1u);
    EXPECT_EQ(dialog->requests[0].proposedName, "Sundervale-Diagnostics.txt");

    // A second press while it is open only brings it forward.
    exporter->start(controller);
    EXPECT_EQ(dialog->requests.size(), 1u);
    EXPECT_EQ(dialog->raises, 1);

    auto target = dir / "report.txt";
    // The answer runs the export to its end inside this call; the message and the file can be
    // checked right after it, without running the executor.
    dialog->answer(target);
    EXPECT_EQ(controller->message.get(), "Sanitized report saved. Nothing was uploaded.");
    EXPECT_NE(diagnostics::testing::readFile(target).find("a line for the report"), std::string::npos);
    // Nothing is answered to a later request the dialog did not give.
    EXPECT_EQ(exporter->chooseSaveLocation({}), std::nullopt);
}

TEST_F(ExportFixture, CancelChangesNothingAndAnEmptyLogOpensNoDialog) {
    // Logging was never turned on, so there is nothing to export: the user gets a message instead
    // of a save dialog.
    exporter->start(controller);
    EXPECT_FALSE(dialog->isOpen());
    EXPECT_EQ(controller->message.get(), "No diagnostic entries are available to export.");

    addEntry();
    // Read after the entry is added, so the comparison covers just the export and its
    // cancellation.
    auto message = controller->message.get();
    exporter->start(controller);
    dialog->answer(std::nullopt);
    EXPECT_EQ(controller->message.get(), message);
}

TEST_F(ExportFixture, AnswerAfterTheLogControllerWentAwayWritesNothing) {
    addEntry();
    exporter->start(controller);
    // Drops the fixture's reference while the dialog still holds its callback. The late answer
    // must cope with the controller being gone, which also means a pending dialog must not keep it
    // alive.
    controller.reset();
    auto target = dir / "late.txt";
    dialog->answer(target);
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
