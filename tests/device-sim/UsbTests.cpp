// The simulator as the device behind the fake USB multiplexing daemon: the
// daemon bridges a Connect to the simulator's loopback port, and the Mac's
// side reaches it through the USB client exactly as it would a real device.

#include "MacPeer.h"
#include "device-sim/DeviceSimulator.h"
#include "fake-usbmuxd/FakeUsbmuxd.h"
#include "core/SerialQueue.h"
#include "usb/Usbmux.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

using namespace sv::devicesim;
using namespace sv::devicesim::testing;

TEST(DeviceSimOverUsb, UsbTrustHandshakeAndControlThroughTheDaemon) {
    SimulatorConfig config;
    config.transport = Transport::Usb;
    config.screen = {2388, 1668, 2.0, "USB Pad", false};
    DeviceSimulator sim(config);
    // The simulator must be started before the bridge is set up, because the daemon forwards to
    // the loopback port returned here.
    auto simPort = sim.start();

    sv::testing::FakeUsbmuxd daemon;
    // mux.connect below asks for this same identifier string and for port 9000, so the device
    // entry, the bridge and that call have to change together.
    daemon.setDevices({{7, "00008103-SIMULATED", "USB", "USB Pad"}});
    daemon.bridge(9000, simPort);

    sv::SerialQueue queue("test.usb");
    sv::usb::Usbmux mux(sv::usb::Usbmux::Options{daemon.socketPath()});
    std::promise<int> tunnel;
    mux.connect(queue, std::optional<std::string>("00008103-SIMULATED"), 9000,
                [&](std::exception_ptr error, std::optional<sv::usb::UsbmuxSocket> socket) {
                    // An error and an absent socket both become -1, which ASSERT_GE stops on.
                    // Otherwise release() gives up the descriptor, so it stays usable after the
                    // socket object is gone.
                    tunnel.set_value(error || !socket ? -1 : socket->release());
                });
    // Blocking here keeps the promise, which the callback captures by reference, in scope until it
    // is set.
    int fd = tunnel.get_future().get();
    ASSERT_GE(fd, 0);

    auto mac = sc::SecureIdentity(sv::crypto::X25519PrivateKey::generate());
    MacPeer peer(fd, mac);
    auto r = peer.handshake(sc::SecurePairingMode::usbTrust, {}, std::nullopt, sc::SecureTransportKind::usb);
    ASSERT_TRUE(r.hello);
    EXPECT_EQ(r.hello->transport, sc::SecureTransportKind::usb);
    ASSERT_TRUE(r.secured) << r.reply;
    auto hello = nlohmann::json::parse(peer.readControl());
    EXPECT_EQ(hello["device"], "USB Pad");
    EXPECT_EQ(hello["allowsDesktopResize"], false);

    peer.sendControl(R"({"type":"pong","t":1,"mt":2,"capabilities":["mediaControls"]})");
    // The pong is handled on the simulator's side, so the test waits up to 30 seconds for the
    // event before it reads the stats.
    auto pong = sim.waitForEvent(EventKind::Pong, sv::seconds(30));
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->problem, "");
    EXPECT_EQ(sim.stats().lastMode, "usbTrust");
}
