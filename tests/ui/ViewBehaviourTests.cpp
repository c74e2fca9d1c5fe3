// What the views do with their adapters: user actions call the operations,
// model refreshes call nothing, a mode change restarts once.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>

#include "qt/FakeAdapters.h"
#include "qt/QtTest.h"
#include "ui/UiEngine.h"

using namespace sv;
using namespace sv::testing;

namespace {

// Shows one view in a real window with fakes in place of its adapters. A test plays the model by
// setting a fake's fields and emitting its signal, or plays the user by emitting a control's
// signal. The fake's `calls` list then tells which operations the view asked for.
class ViewBehaviour : public ::testing::Test {
  protected:
    void SetUp() override {
        // Done before show() loads a file, so the names are already there when the view's bindings
        // are first evaluated.
        engine_.expose("controller", &controller_);
        engine_.expose("panelState", &panel_);
        engine_.expose("updates", &updates_);
    }
    QQuickItem* show(const QString& file) {
        view_ = std::make_unique<QQuickView>(&engine_.engine(), nullptr);
        view_->setSource(ui::UiEngine::view(file));
        view_->show();
        // A window becomes exposed only through events from the window system, so the event loop
        // has to run here.
        processUntil([&] { return view_->isExposed(); });
        return view_->rootObject();
    }
    void click(const QString& name) {
        auto* button = findItem(view_->rootObject(), name);
        ASSERT_TRUE(button) << name.toStdString();
        // Emits the button's signal by name, without a mouse event. Handlers on this thread run
        // before the call returns, so a test can check `calls` on its next line.
        QMetaObject::invokeMethod(button, "clicked");
    }

    ui::UiEngine engine_;
    FakeController controller_;
    FakePanelState panel_;
    FakeUpdates updates_;
    // Declared last and so destroyed first, while the engine and the fakes its bindings read still
    // exist.
    std::unique_ptr<QQuickView> view_;
};

TEST_F(ViewBehaviour, AModeChangeRestartsOnceAndARepeatedValueNothing) {
    SV_REQUIRE_QT_X();
    show("DisplayModePicker.qml");
    // Loading the picker sets its initial mode, which must not count as a change.
    EXPECT_TRUE(controller_.calls.isEmpty());
    click("mode_extend");
    EXPECT_EQ(controller_.mode, "extend");
    EXPECT_EQ(controller_.calls, QStringList{"restartIfActive"});
    // The segment already chosen does nothing.
    click("mode_extend");
    EXPECT_EQ(controller_.calls.count("restartIfActive"), 1);
    // A change made elsewhere while the picker is on screen restarts too.
    controller_.mode = "mirror";
    // `mode` is a plain field of the fake, so assigning it tells nobody; the view learns of it
    // from this signal.
    emit controller_.modeChanged();
    EXPECT_EQ(controller_.calls.count("restartIfActive"), 2);
}

TEST_F(ViewBehaviour, APickerRefreshSelectsNothing) {
    SV_REQUIRE_QT_X();
    show("DeviceConnectionPicker.qml");
    controller_.targetTitles = {"USB (wired)", "Ann's iPad (Wi-Fi)", "Bob's iPhone (Wi-Fi)"};
    // The index goes to 0 and then to 2, so the picker has to follow two refreshes without
    // reporting either as a choice.
    controller_.selectedTarget = 0;
    emit controller_.targetChanged();
    controller_.selectedTarget = 2;
    emit controller_.targetChanged();
    // Lets queued handlers run first; a late selectTarget would otherwise slip past the check
    // below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller_.calls.isEmpty()) << controller_.calls.join(",").toStdString();
    auto* picker = findItem(view_->rootObject(), "targetPicker");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->property("currentIndex").toInt(), 2);
    // The user's choice does.
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 1));
    // The expected 1 is the index sent with the signal; the picker itself stood at 2 until then.
    EXPECT_EQ(controller_.calls, QStringList{"selectTarget:1"});
}

TEST_F(ViewBehaviour, PairingFieldsEditAndSubmitOnlyWithSixCharacters) {
    SV_REQUIRE_QT_X();
    show("WiFiPairingFields.qml");
    auto* field = findItem(view_->rootObject(), "pairingCodeField");
    auto* pair = findItem(view_->rootObject(), "pairButton");
    ASSERT_TRUE(field && pair);
    EXPECT_FALSE(pair->isEnabled());
    // A refresh of the code from elsewhere is shown, not written back.
    controller_.pairingCode = "12345";
    emit controller_.pairingCodeChanged();
    EXPECT_EQ(field->property("text").toString(), "12345");
    EXPECT_TRUE(controller_.calls.isEmpty());
    QMetaObject::invokeMethod(field, "accepted");
    EXPECT_TRUE(controller_.calls.isEmpty());
    // The code still has five characters: the button follows this flag of the adapter, not the
    // length of the text in the field.
    controller_.canSubmitPairingCode = true;
    emit controller_.pairingCodeChanged();
    EXPECT_TRUE(pair->isEnabled());
    click("pairButton");
    EXPECT_EQ(controller_.calls, QStringList{"submitPairingCode"});
    // The message line appears only with a message.
    auto* message = findItem(view_->rootObject(), "pairingMessage");
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->isVisible());
    controller_.pairingMessage = "Enter the six-digit code shown in Sundervale on the iPhone or iPad.";
    emit controller_.pairingMessageChanged();
    EXPECT_TRUE(message->isVisible());
}

TEST_F(ViewBehaviour, ThePanelShowsWhatItsStateSaysAndButtonsCallTheirOperation) {
    SV_REQUIRE_QT_X();
    show("ConnectionPanel.qml");
    EXPECT_EQ(panel_.calls, QStringList{"refreshOnAppear"});
    // A missing item counts as not visible, so the negative checks hold whether the view hides a
    // part or never creates it. isVisible() is also false when a parent is hidden.
    auto visible = [&](const char* name) {
        auto* item = findItem(view_->rootObject(), name);
        return item && item->isVisible();
    };
    EXPECT_TRUE(visible("nextStepButton"));
    EXPECT_FALSE(visible("failureText") || visible("reconnectButton") || visible("pairingFields") ||
                 visible("controlHint") || visible("readiness"));
    EXPECT_TRUE(visible("pauseButton"));

    panel_.showFailure = true;
    panel_.showPause = false;
    panel_.nextStepTitle = "";
    // One signal covers all the fields of the panel state, so the three assignments above arrive
    // as one refresh.
    emit panel_.changed();
    EXPECT_TRUE(visible("failureText") && visible("reconnectButton"));
    EXPECT_FALSE(visible("nextStepButton") || visible("pauseButton"));

    // Drops the refreshOnAppear recorded while loading, so that the list below holds just the
    // clicks, in their order.
    panel_.calls.clear();
    for (auto name :
         {"reconnectButton", "wifiLink", "helpButton", "quitButton", "settingsButton", "loginRow"})
        click(name);
    EXPECT_EQ(panel_.calls,
              (QStringList{"reconnect", "openHelp", "openHelp", "quit", "openSettings", "openSetupGuide"}));
}

}  // namespace
