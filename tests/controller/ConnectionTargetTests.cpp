// The automatic and the user's choice of target, the remembered settings and
// the titles.
#include <gmock/gmock.h>

#include "ControllerFixture.h"

namespace sv::app::testing {
namespace {

using Targets = ControllerFixture;

// Each row gets its own controller, so no choice carries over from the row before.
TEST_F(Targets, AutomaticChoice) {
    struct Case {
        const char* name;
        std::optional<std::string> lastTarget;
        std::optional<std::string> rememberedWiFi;
        UsbDeviceList devices;
        std::vector<net::BrowseResult> discovered;
        ConnectionTarget expected;
    };
    const auto a = device("A", "Ann", 1);
    const auto b = device("B", std::nullopt, 2);
    // A stored "usb:<id>" matters only while several devices are attached and that one is among
    // them; otherwise the target is plain usb(). A remembered Wi-Fi name is used only when no
    // device is attached and a service of that name is advertised.
    const Case cases[] = {
        {"nothing", std::nullopt, std::nullopt, {}, {}, ConnectionTarget::usb()},
        {"one device", "usb:A", std::nullopt, {a}, {}, ConnectionTarget::usb()},
        {"two, last is second", "usb:B", std::nullopt, {a, b}, {}, ConnectionTarget::usb("B")},
        {"two, last not attached", "usb:C", std::nullopt, {a, b}, {}, ConnectionTarget::usb()},
        {"two, last bare usb", "usb", std::nullopt, {a, b}, {}, ConnectionTarget::usb()},
        {"two, last is a service name", "B", std::nullopt, {a, b}, {}, ConnectionTarget::usb()},
        {"remembered advertised",
         std::nullopt,
         "K",
         {},
         {service("J"), service("K")},
         ConnectionTarget::wifi(service("K"))},
        {"remembered, USB wins", std::nullopt, "K", {a}, {service("K")}, ConnectionTarget::usb()},
        {"remembered not advertised", std::nullopt, "K", {}, {service("J")}, ConnectionTarget::usb()},
        {"never secured is not chosen",
         std::nullopt,
         std::nullopt,
         {},
         {service("J")},
         ConnectionTarget::usb()},
        {"first of two with one name",
         std::nullopt,
         "K",
         {},
         {service("K", "eth0"), service("K", "wlan0")},
         ConnectionTarget::wifi(service("K", "eth0"))},
    };
    for (const auto& c : cases) {
        // The settings outlive the controller of each row, so both keys are cleared or an earlier
        // row's value would leak into this one.
        settings.remove("lastTarget");
        settings.remove("rememberedSecureWiFiName");
        if (c.lastTarget) settings.set("lastTarget", *c.lastTarget);
        if (c.rememberedWiFi) settings.set("rememberedSecureWiFiName", *c.rememberedWiFi);
        createIdle();
        // Services arrive before devices, so in "remembered, USB wins" the device list has to
        // displace a Wi-Fi service that is already known.
        bonjour(c.discovered);
        usb(c.devices);
        EXPECT_EQ(controller->target.get(), c.expected) << c.name;
        release();
    }
}

TEST_F(Targets, DetachingTheRememberedDeviceRestartsTheActiveSession) {
    settings.set("lastTarget", std::string("usb:B"));
    create();
    // Two devices make the stored choice count: the target moves from usb() to usb("B"), and that
    // change starts the second session.
    usb({device("A"), device("B", std::nullopt, 2)});
    EXPECT_EQ(controller->target.get(), ConnectionTarget::usb("B"));
    ASSERT_EQ(factory->sessions.size(), 2u);  // the first session, then the restart for B
    EXPECT_EQ(std::get<sender::UsbTransport>(session().request.transport).udid, "B");
    usb({device("A")});
    // With B gone its stored name no longer matches, so the target falls back to plain usb() and a
    // third session starts.
    EXPECT_EQ(controller->target.get(), ConnectionTarget::usb());
    EXPECT_EQ(factory->sessions.size(), 3u);
    // The network monitor saw every list.
    EXPECT_EQ(network->deviceLists.size(), 2u);
}

TEST_F(Targets, ASecuredWiFiServiceIsChosenAgainAndUsbTakesOverWhenPluggedIn) {
    create();
    bonjour({service("K")});
    controller->selectTarget(ConnectionTarget::wifi(service("K")));
    // Reporting security is what stores the name; selecting the service alone does not make it
    // eligible for the automatic choice.
    session().callbacks.onSecurityEstablished();
    EXPECT_EQ(settings.readString("rememberedSecureWiFiName"), "K");
    // The service goes, then comes back on another interface.
    bonjour({});
    EXPECT_TRUE(controller->target.get().isUsb());
    // The service is found again by name, and the target takes the new interface.
    bonjour({service("K", "wlan1")});
    EXPECT_EQ(controller->target.get(), ConnectionTarget::wifi(service("K", "wlan1")));
    auto sessions = factory->sessions.size();
    // The same name seen differently changes nothing.
    bonjour({service("K", "wlan2"), service("K", "wlan1")});
    EXPECT_EQ(controller->target.get(), ConnectionTarget::wifi(service("K", "wlan1")));
    EXPECT_EQ(factory->sessions.size(), sessions);
    usb({device("A")});
    EXPECT_TRUE(controller->target.get().isUsb());
    // Exactly one more session: the switch from Wi-Fi to USB.
    EXPECT_EQ(factory->sessions.size(), sessions + 1);
}

TEST_F(Targets, AnUnsecuredPickHoldsUntilTheNextChangeOfEitherList) {
    create();
    bonjour({service("J")});
    controller->selectTarget(ConnectionTarget::wifi(service("J")));
    // A Wi-Fi target is stored as its bare service name, without the "usb" prefix.
    EXPECT_EQ(settings.readString("lastTarget"), "J");
    EXPECT_TRUE(controller->target.get().isWiFi());
    auto sessions = factory->sessions.size();
    // J is still advertised, yet it was never secured, so the automatic choice made on this change
    // does not keep it.
    bonjour({service("J"), service("L")});
    EXPECT_EQ(controller->target.get(), ConnectionTarget::usb());
    EXPECT_EQ(factory->sessions.size(), sessions + 1);
}

TEST_F(Targets, SelectingStoresTheLastTargetAndClearsThePairingState) {
    create();
    // With nothing stored, two devices leave the target at plain usb(), so picking B below is a
    // real change.
    usb({device("A"), device("B", std::nullopt, 2)});
    controller->pairingCode = std::string("12");
    controller->pairingMessage = std::string("code?");
    controller->selectTarget(ConnectionTarget::usb("B"));
    EXPECT_EQ(settings.readString("lastTarget"), "usb:B");
    EXPECT_TRUE(controller->pairingCode.get().empty());
    EXPECT_TRUE(controller->pairingMessage.get().empty());
    auto sessions = factory->sessions.size();
    // The same target again: no restart, no write.
    settings.set("lastTarget", std::string("marker"));
    // "marker" survives only if selecting the current target stores nothing.
    controller->selectTarget(ConnectionTarget::usb("B"));
    EXPECT_EQ(settings.readString("lastTarget"), "marker");
    EXPECT_EQ(factory->sessions.size(), sessions);
    controller->selectTarget(ConnectionTarget::usb());
    // A USB target without a device is stored as "usb", with no colon.
    EXPECT_EQ(settings.readString("lastTarget"), "usb");
}

TEST_F(Targets, Titles) {
    createIdle();
    EXPECT_EQ(controller->targetTitle(), "USB (wired)");
    EXPECT_EQ(controller->usbOptionTitle(), "USB (wired)");
    // One device without a name gets the generic device title, and both titles agree.
    usb({device("A")});
    EXPECT_EQ(controller->targetTitle(), "iPhone / iPad (USB)");
    EXPECT_EQ(controller->usbOptionTitle(), "iPhone / iPad (USB)");
    // With two devices, plain usb() takes its title from the first one listed, while the option
    // title stays general because it could mean either.
    usb({device("A", "Ann"), device("B", "Bo", 2)});
    EXPECT_EQ(controller->targetTitle(), "Ann (USB)");
    EXPECT_EQ(controller->usbOptionTitle(), "USB (wired)");
    controller->selectTarget(ConnectionTarget::usb("B"));
    EXPECT_EQ(controller->targetTitle(), "Bo (USB)");
    // A device that is not attached has no name to show, so the title falls back to the first
    // attached device.
    controller->selectTarget(ConnectionTarget::usb("gone"));
    EXPECT_EQ(controller->targetTitle(), "Ann (USB)");
    // A name from the network is an argument, never a format or markup.
    auto odd = service("%@ %d <b>K</b>");
    controller->selectTarget(ConnectionTarget::wifi(odd));
    EXPECT_EQ(controller->targetTitle(), "%@ %d <b>K</b> (Wi-Fi)");
    EXPECT_EQ(ConnectionTarget::wifi(odd).wifiTitle(), "%@ %d <b>K</b> (Wi-Fi)");
    EXPECT_EQ(ConnectionTarget::usb().wifiTitle(), std::nullopt);
}

TEST_F(Targets, BrowserResultsArriveThroughTheMainExecutor) {
    createIdle();
    browser->publish({service("K")});
    // publish only queues the delivery; the list changes when run() lets the main executor work.
    EXPECT_TRUE(controller->discovered.get().empty());
    run();
    ASSERT_EQ(controller->discovered.get().size(), 1u);
    // A controller that is gone ignores a late delivery.
    browser->publish({service("L")});
    // The delivery is already queued when the controller goes, so run() executes it afterwards.
    // There is nothing left to inspect: the test passes if that does no harm.
    controller.reset();
    run();
}

}  // namespace
}  // namespace sv::app::testing
