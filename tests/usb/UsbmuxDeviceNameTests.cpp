/*
 * Checks how a device's name is read through a usbmux tunnel, and how device records are built and
 * displayed. The fixture points a real client at a fake daemon's socket; each test sets the fake's
 * devices or its raw lockdown reply, asks for a name, and compares the result or the failure. Some
 * tests also inspect the requests that the fake recorded. The last two tests need no socket and
 * work on UsbmuxDevice values alone.
 */
#include "UsbTestSupport.h"

#include "core/SerialQueue.h"
#include "fake-usbmuxd/FakeUsbmuxd.h"
#include "usb/Usbmux.h"
#include "usb/UsbmuxMessage.h"

#include <gtest/gtest.h>

using namespace sv;
using namespace sv::usb;
using namespace sv::usb::test;
using sv::testing::FakeUsbmuxd;

namespace {

class DeviceNameTest : public ::testing::Test {
protected:
    // Members are initialised in this order, and usbmux needs the socket path of fake, so fake has
    // to come first.
    FakeUsbmuxd fake;
    SerialQueue queue{"usbmux.test"};
    Usbmux usbmux{Usbmux::Options{fake.socketPath()}};

    // Turns the callback call into a blocking one. finish adds a test failure when no completion
    // arrives within 30 seconds or when a second one does.
    Outcome<std::string> name(std::int64_t id) {
        return finish<std::string>([&](auto done) { usbmux.deviceName(queue, id, done); });
    }
    // The length prefix as four bytes, highest first: 65535 gives 00 00 FF FF and 65536 gives 00
    // 01 00 00.
    static std::string lengthBytes(std::uint32_t n) {
        return std::string{char(n >> 24), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF), char(n & 0xFF)};
    }
};

// The one failure expected for every reply that arrives whole but holds no usable name.
const UsbmuxFailure notAnswered = UsbmuxFailure::protocolError("lockdown GetValue(DeviceName) not answered");

}  // namespace

TEST_F(DeviceNameTest, AsksTheLockdownServiceAndReturnsTheNameAsRead) {
    // Multi-byte UTF-8, a format specifier and markup in one name. It must come back byte for
    // byte, through the XML escaping of the reply as well.
    const std::string fancy = "Zo\u00eb\u2019s iPhone \u2728 %@ <b>";
    fake.setDevices({{4, "serial", "USB", fancy}});
    auto r = name(4);
    ASSERT_FALSE(r.error) << diagnosticDescription(r.error);
    EXPECT_EQ(*r.value, fancy);

    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body["DeviceID"].integer(), 4);
    EXPECT_EQ(requests[0].body["PortNumber"].integer(), 32498);
    auto lockdown = fake.lockdownRequests();
    ASSERT_EQ(lockdown.size(), 1u);
    Plist request = Plist::parse(lockdown[0]);
    EXPECT_EQ(request["Request"].string(), "GetValue");
    EXPECT_EQ(request["Key"].string(), "DeviceName");
    EXPECT_EQ(request["Label"].string(), "Sundervale");
    // Exactly the three keys checked above; an extra key in the request would fail here.
    EXPECT_EQ(request.ref().size(), 3u);

    // One request per tunnel: a second query opens another one.
    EXPECT_EQ(name(4).value, fancy);
    EXPECT_EQ(fake.count("Connect"), 2u);
}

// A body length of 65535 is accepted, while 0 and 65536 are refused. For the refused lengths the
// fake sends the four prefix bytes and no body, so the client must decide from the prefix alone.
TEST_F(DeviceNameTest, ReplyLengthsAtTheLimits) {
    auto paddedReply = [](std::size_t total) {
        Plist body = Plist::dict();
        body.set("Value", Plist::string("Padded"));
        body.set("Padding", Plist::string(""));
        // Measures the XML with empty padding, then fills up the difference. An x needs no
        // escaping and adds one byte, so the body should come to exactly total bytes; the check of
        // the first four bytes in the loop confirms it.
        std::size_t base = body.toXml().size();
        body.set("Padding", Plist::string(std::string(total - base, 'x')));
        return FakeUsbmuxd::lockdownFrame(body);
    };
    struct Case {
        std::uint32_t length;
        std::string reply;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {0, lengthBytes(0), "bad lockdown reply length 0"},
        {65'535, paddedReply(65'535), std::nullopt},
        {65'536, lengthBytes(65'536), "bad lockdown reply length 65536"},
    };
    fake.setDevices({{4, "serial"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        ASSERT_EQ(c.reply.substr(0, 4), lengthBytes(c.length));
        fake.setLockdownReply(4, c.reply);
        auto r = name(4);
        if (c.failure)
            EXPECT_EQ(failureOf(r.error), UsbmuxFailure::protocolError(*c.failure));
        else
            EXPECT_EQ(r.value, "Padded") << diagnosticDescription(r.error);
    }
}

TEST_F(DeviceNameTest, RepliesWithoutAUsableValue) {
    auto with = [](Plist value) {
        Plist body = Plist::dict();
        // A null Plist leaves the key out altogether, which is how the "missing" case is made.
        if (!value.isNull()) body.set("Value", std::move(value));
        return FakeUsbmuxd::lockdownFrame(body);
    };
    // Frames any bytes as they are, which allows bodies that are binary or no property list at
    // all.
    auto raw = [&](const std::string& body) { return lengthBytes(static_cast<std::uint32_t>(body.size())) + body; };
    Plist dictValue = Plist::dict();
    dictValue.set("Value", Plist::string("nested"));
    struct Case {
        const char* name;
        std::string reply;
    };
    // Value is empty, of another type or absent, the root is no dictionary, or the body cannot be
    // parsed. Each case must end in the same failure and not in an empty or converted name.
    const Case cases[] = {
        {"empty string", with(Plist::string(""))},
        {"number", with(Plist::integer(42))},
        {"boolean", with(Plist::boolean(true))},
        {"data", with(Plist::data("name"))},
        {"dictionary", with(std::move(dictValue))},
        {"missing", with(Plist())},
        {"array root", FakeUsbmuxd::lockdownFrame(Plist::array().append(Plist::string("Value")))},
        {"not a property list", raw("Value=iPhone")},
        {"binary with a number", raw(Plist::dict().set("Value", Plist::integer(1)).toBinary())},
    };
    fake.setDevices({{4, "serial"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.setLockdownReply(4, c.reply);
        EXPECT_EQ(failureOf(name(4).error), notAnswered);
    }
    // A binary reply with a good name is fine.
    fake.setLockdownReply(4, raw(Plist::dict().set("Value", Plist::string("Binary")).toBinary()));
    EXPECT_EQ(name(4).value, "Binary");
}

TEST_F(DeviceNameTest, TunnelFailuresPassThroughUnchanged) {
    fake.setDevices({{4, "serial", "USB", std::nullopt}});
    // The peer closes without answering.
    EXPECT_EQ(failureOf(name(4).error), UsbmuxFailure::protocolError("socket closed"));
    // An unknown device, and a lockdown port that refuses: no lockdown bytes are sent.
    auto sentBefore = fake.lockdownRequests().size();
    EXPECT_EQ(failureOf(name(99).error), UsbmuxFailure::noDevice());
    fake.setConnectHandler([](std::int64_t, std::uint16_t) { return FakeUsbmuxd::ConnectReply::result(3); });
    EXPECT_EQ(failureOf(name(4).error), UsbmuxFailure::refused());
    EXPECT_EQ(fake.lockdownRequests().size(), sentBefore);
}

TEST_F(DeviceNameTest, SilentLockdownPeerTimesOut) {
    // This clock moves only through advance(), so the timeout is tested without waiting five real
    // seconds. It is declared first because the queue and the client refer to it and must be gone
    // before it is.
    ManualTimeSource time;
    SerialQueue timed("usbmux.timed", time);
    Usbmux limited(Usbmux::Options{fake.socketPath(), seconds(5), &time});
    fake.setDevices({{4, "serial"}});
    fake.setHoldLockdown(true);
    std::promise<std::exception_ptr> done;
    auto future = done.get_future();
    limited.deviceName(timed, 4, [&](std::exception_ptr e, auto) { done.set_value(e); });
    // The clock may move only once the request has reached the fake, so that the timeout strikes
    // while the client waits for the reply and not earlier in the exchange.
    ASSERT_TRUE(fake.waitFor([&] { return fake.lockdownRequests().size() == 1; }));
    time.advance(seconds(5));
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // An error of another kind becomes an empty error_code here, which does not equal timed_out,
    // so the check still fails.
    EXPECT_EQ(systemErrorOf(future.get()).value_or(std::error_code()), std::errc::timed_out);
}

TEST(UsbmuxDevice, DisplayNameUsesTheNameAsPlainText) {
    EXPECT_EQ((UsbmuxDevice{1, "u", std::nullopt}).displayName(), "iPhone / iPad (USB)");
    EXPECT_EQ((UsbmuxDevice{1, "u", "Anna"}).displayName(), "Anna (USB)");
    // A name is never taken as a format.
    EXPECT_EQ((UsbmuxDevice{1, "u", "50%@ %d %%"}).displayName(), "50%@ %d %% (USB)");
}

// A record needs the connection type USB, a device number and a serial number. Each rejected case
// spoils just one of these, except the last, which passes an empty reference. The name stays
// unset, as the properties don't supply it.
TEST(UsbmuxDevice, MadeOnlyFromUsbProperties) {
    auto props = [](const char* type, bool id, bool serial) {
        Plist p = Plist::dict();
        if (type) p.set("ConnectionType", Plist::string(type));
        if (id) p.set("DeviceID", Plist::integer(3));
        if (serial) p.set("SerialNumber", Plist::string("abc"));
        return p;
    };
    EXPECT_EQ(UsbmuxDevice::fromProperties(props("USB", true, true).ref()), (UsbmuxDevice{3, "abc", std::nullopt}));
    EXPECT_FALSE(UsbmuxDevice::fromProperties(props("Network", true, true).ref()));
    EXPECT_FALSE(UsbmuxDevice::fromProperties(props(nullptr, true, true).ref()));
    EXPECT_FALSE(UsbmuxDevice::fromProperties(props("USB", false, true).ref()));
    EXPECT_FALSE(UsbmuxDevice::fromProperties(props("USB", true, false).ref()));
    EXPECT_FALSE(UsbmuxDevice::fromProperties(PlistRef()));
}
