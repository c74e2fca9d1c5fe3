/*
 * Checks the usbmuxd client against a fake daemon on a local socket, and the message coding and
 * error texts without one. A fixture test tells the fake what to answer, starts a request on the
 * queue, blocks in finish() until the callback has run, and then looks at the outcome and, where
 * it matters, at the requests the fake recorded. Replies can also be set as raw bytes, so bad
 * lengths, bodies and result codes pass through the same reading code as good ones. The fake has
 * to be set up before the request starts, because the helpers return only once the answer is in.
 */
#include "UsbTestSupport.h"

#include "core/SerialQueue.h"
#include "fake-usbmuxd/FakeUsbmuxd.h"
#include "usb/Usbmux.h"
#include "usb/UsbmuxMessage.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <thread>

using namespace sv;
using namespace sv::usb;
using namespace sv::usb::test;
using sv::testing::FakeUsbmuxd;
using Reply = FakeUsbmuxd::ConnectReply;
using Devices = std::vector<UsbmuxDevice>;

namespace {

// GoogleTest builds a new fixture for each test, so devices, handlers and recorded requests do not
// carry over from one test to the next.
class UsbmuxTest : public ::testing::Test {
protected:
    // Has to stay ahead of usbmux: members are built in the order they are declared, and the
    // client's options take the socket path from the fake.
    FakeUsbmuxd fake;
    SerialQueue queue{"usbmux.test"};
    Usbmux usbmux{Usbmux::Options{fake.socketPath()}};

    // Makes a blocking call out of one with a callback: finish() supplies `done` and hands back
    // what it received, as an Outcome with an error and a value.
    Outcome<Devices> list() {
        return finish<Devices>([&](auto done) { usbmux.listDevices(queue, done); });
    }
    // With a device id the client sends Connect at once, without a ListDevices before it.
    Outcome<UsbmuxSocket> connect(std::int64_t id, std::uint16_t port) {
        return finish<UsbmuxSocket>([&](auto done) { usbmux.connect(queue, id, port, done); });
    }
    // With a udid, or nullopt for the first listed device, the client must list the devices first
    // to learn the id, so one call can leave two requests in the fake's record.
    Outcome<UsbmuxSocket> connect(std::optional<std::string> udid, std::uint16_t port) {
        return finish<UsbmuxSocket>([&](auto done) { usbmux.connect(queue, udid, port, done); });
    }
    // A reply to ListDevices whose header carries `length`, followed by `body`.
    static std::string rawList(std::uint32_t length, const std::string& body = {}) {
        // The length is what the test asks for and is not worked out from the body, so the two may
        // disagree. It counts the 16 header bytes as well: a body of 100 bytes belongs to a length
        // of 116.
        UsbmuxHeader h;
        h.length = length;
        return encodeUsbmuxHeader(h) + body;
    }
};

// Encodes a complete message and decodes it again, which gives a test the body in the fake's own
// shape, still open to edits or to another output format.
Plist listBody(const std::vector<FakeUsbmuxd::Device>& devices) {
    std::string message = FakeUsbmuxd::deviceListMessage(devices);
    return decodeUsbmuxMessage(message);
}

}  // namespace

TEST_F(UsbmuxTest, ListsUsbDevicesInDaemonOrderAndSignsRequests) {
    // The order follows neither the ids (7 before 3) nor the serials (B before A), so a client
    // that sorted the list would fail here. The third entry is attached over the network and must
    // be left out: three go in, two come out.
    fake.setDevices({{7, "B-serial"}, {3, "A-serial"}, {9, "net-serial", "Network"}});
    auto r = list();
    // ASSERT rather than EXPECT, because the lines below dereference r.value, which must not
    // happen after an error.
    ASSERT_FALSE(r.error) << diagnosticDescription(r.error);
    ASSERT_EQ(r.value->size(), 2u);
    EXPECT_EQ((*r.value)[0], (UsbmuxDevice{7, "B-serial", std::nullopt}));
    EXPECT_EQ((*r.value)[1], (UsbmuxDevice{3, "A-serial", std::nullopt}));

    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].messageType, "ListDevices");
    EXPECT_EQ(requests[0].body["ProgName"].string(), "Sundervale");
    EXPECT_EQ(requests[0].body["ClientVersionString"].string(), "Sundervale");
}

TEST_F(UsbmuxTest, HeaderLengthsAtTheLimits) {
    // A body of exactly the wanted size: one device plus padding.
    auto bodyOfLength = [](std::size_t total) {
        // `total` includes the header. The size is measured with an empty padding string, and the
        // difference is then filled with 'x', which XML does not escape, so each character adds
        // one byte. The check on the final size would catch an empty string that is written in a
        // shorter form. `total` must not be below the unpadded size, or the unsigned subtraction
        // wraps.
        Plist body = listBody({{4, "padded"}});
        body.set("Padding", Plist::string(""));
        std::size_t base = usbmuxHeaderSize + body.toXml().size();
        body.set("Padding", Plist::string(std::string(total - base, 'x')));
        std::string xml = body.toXml();
        EXPECT_EQ(usbmuxHeaderSize + xml.size(), total);
        return xml;
    };
    struct Case {
        std::uint32_t length;
        std::string body;
        std::optional<std::string> failure;
        std::size_t devices;
    };
    // Both sides of each limit. 15 is one less than the header itself, and 16 is a header alone,
    // which reads as a list without devices. 1,048,575 is the largest length accepted and
    // 1,048,576 (2 to the 20th) the first refused. The refused cases send no body, so the error
    // must come from the header alone.
    const Case cases[] = {
        {15, "", "bad message length 15", 0},
        {16, "", std::nullopt, 0},
        {1'048'575, bodyOfLength(1'048'575), std::nullopt, 1},
        {1'048'576, "", "bad message length 1048576", 0},
        {0xFFFFFFFF, "", "bad message length 4294967295", 0},
    };
    for (const auto& c : cases) {
        // Names the length in a failure message. An ASSERT that fails inside the loop leaves the
        // whole test, so the cases after it do not run.
        SCOPED_TRACE(c.length);
        fake.setListReply(rawList(c.length, c.body));
        auto r = list();
        if (c.failure) {
            EXPECT_EQ(failureOf(r.error), UsbmuxFailure::protocolError(*c.failure));
        } else {
            ASSERT_FALSE(r.error) << diagnosticDescription(r.error);
            EXPECT_EQ(r.value->size(), c.devices);
        }
    }
}

TEST_F(UsbmuxTest, HeaderFieldsOtherThanLengthAreNotExamined) {
    // Requests carry version 1, type 8 and tag 1; the reply differs in all three and must still be
    // read.
    UsbmuxHeader odd;
    odd.version = 0;
    odd.type = 1;
    odd.tag = 0;
    fake.setListReply(FakeUsbmuxd::message(listBody({{5, "odd"}}), odd));
    auto r = list();
    ASSERT_FALSE(r.error) << diagnosticDescription(r.error);
    ASSERT_EQ(r.value->size(), 1u);
    EXPECT_EQ((*r.value)[0].udid, "odd");
}

TEST_F(UsbmuxTest, RepliesArrivingOneByteAtATime) {
    // Splits header and body into single bytes, so a reader that took one read for a whole header
    // or body would fail.
    fake.setWriteChunk(1);
    fake.setDevices({{1, "first"}, {2, "second"}});
    auto r = list();
    ASSERT_FALSE(r.error) << diagnosticDescription(r.error);
    EXPECT_EQ(r.value->size(), 2u);
    // The fake has neither a handler nor a bridge for port 9000 here, and its answer has to arrive
    // as a refusal even in single bytes.
    auto c = connect(2, 9000);
    EXPECT_EQ(failureOf(c.error), UsbmuxFailure::refused());
}

TEST_F(UsbmuxTest, BodyFormatsAndDeviceListShapes) {
    Plist nonDictElement = Plist::dict();
    nonDictElement.set("DeviceList", std::move(Plist::array().append(Plist::string("x"))));
    Plist noProperties = listBody({{1, "kept"}});
    {
        // Two elements, neither with a "Properties" key: one holds just an id, the other is a bare
        // properties dictionary. Both must be passed over without an error.
        Plist entry = Plist::dict();
        entry.set("DeviceID", Plist::integer(2));
        Plist withMissing = Plist::dict();
        Plist array = Plist::array();
        array.append(std::move(entry));
        array.append(FakeUsbmuxd::properties({3, "ignored"}).clone());  // a dictionary, but no "Properties"
        withMissing.set("DeviceList", std::move(array));
        noProperties = std::move(withMissing);
    }
    // An entry with an id and a serial number but no ConnectionType. It is left out like a network
    // device: an entry has to say that it is on USB to be listed.
    Plist noType = Plist::dict();
    {
        Plist props = Plist::dict();
        props.set("DeviceID", Plist::integer(6));
        props.set("SerialNumber", Plist::string("no-type"));
        Plist entry = Plist::dict();
        entry.set("Properties", std::move(props));
        noType.set("DeviceList", std::move(Plist::array().append(std::move(entry))));
    }
    auto bin = listBody({{8, "binary"}}).toBinary();
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> failure;
        std::vector<std::string> udids;
    };
    // The rule behind the table: a body whose root is no dictionary, or that cannot be parsed, is
    // a protocol error, while a dictionary with missing or odd contents succeeds and yields just
    // the devices that could be read.
    const Case cases[] = {
        {"binary property list", bin, std::nullopt, {"binary"}},
        {"array root", Plist::array().append(Plist::string("a")).toXml(), "non-dictionary message", {}},
        {"garbage", "this is not a property list", "non-dictionary message", {}},
        {"truncated xml", listBody({{1, "x"}}).toXml().substr(0, 60), "non-dictionary message", {}},
        {"no DeviceList", Plist::dict().toXml(), std::nullopt, {}},
        {"an element that is no dictionary", nonDictElement.toXml(), std::nullopt, {}},
        {"elements without Properties", noProperties.toXml(), std::nullopt, {}},
        {"no ConnectionType", noType.toXml(), std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The length fits the body here, so an outcome can be due to nothing but the body's
        // contents.
        fake.setListReply(rawList(static_cast<std::uint32_t>(usbmuxHeaderSize + c.body.size()), c.body));
        auto r = list();
        if (c.failure) {
            EXPECT_EQ(failureOf(r.error), UsbmuxFailure::protocolError(*c.failure));
            continue;
        }
        ASSERT_FALSE(r.error) << diagnosticDescription(r.error);
        std::vector<std::string> udids;
        for (const auto& d : *r.value) udids.push_back(d.udid);
        EXPECT_EQ(udids, c.udids);
    }
}

TEST_F(UsbmuxTest, ConnectResults) {
    fake.setDevices({{5, "dev"}});
    // Builds a reply whose "Number" is missing or is the string "0". Both must end as result(-1);
    // taking the string for a zero would report a tunnel that was not granted.
    auto resultWithout = [](bool number, const char* type) {
        Plist body = Plist::dict();
        body.set("MessageType", Plist::string(type));
        if (number) body.set("Number", Plist::string("0"));  // present but not an integer
        return FakeUsbmuxd::message(body);
    };
    struct Case {
        const char* name;
        Reply reply;
        std::optional<UsbmuxFailure> failure;
    };
    // 0 grants the tunnel, 2 and 3 have failures of their own, and the other numbers are passed on
    // as they are, negative ones too. A header without a body has no message type and so counts as
    // an unexpected reply, while a close before the first byte is reported as a closed socket.
    const Case cases[] = {
        {"0", Reply::result(0), std::nullopt},
        {"1", Reply::result(1), UsbmuxFailure::result(1)},
        {"2", Reply::result(2), UsbmuxFailure::noDevice()},
        {"3", Reply::result(3), UsbmuxFailure::refused()},
        {"negative", Reply::result(-7), UsbmuxFailure::result(-7)},
        {"missing number", Reply::rawBytes(resultWithout(false, "Result")), UsbmuxFailure::result(-1)},
        {"number of another type", Reply::rawBytes(resultWithout(true, "Result")), UsbmuxFailure::result(-1)},
        {"empty reply", Reply::rawBytes(encodeUsbmuxHeader({})),
         UsbmuxFailure::protocolError("unexpected reply to Connect")},
        {"an event instead", Reply::rawBytes(FakeUsbmuxd::attachedMessage({5, "dev"})),
         UsbmuxFailure::protocolError("unexpected reply to Connect")},
        {"closed without a reply", Reply::rawBytes(""), UsbmuxFailure::protocolError("socket closed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler keeps its own copy of the reply, since the fake holds on to it until the
        // next case replaces it.
        fake.setConnectHandler([reply = c.reply](std::int64_t, std::uint16_t) { return reply; });
        auto r = connect(5, 9000);
        if (c.failure) {
            EXPECT_EQ(failureOf(r.error), *c.failure) << diagnosticDescription(r.error);
            // A failure must not come with a socket as well.
            EXPECT_FALSE(r.value);
        } else {
            ASSERT_FALSE(r.error) << diagnosticDescription(r.error);
            EXPECT_TRUE(r.value->is_open());
        }
    }
}

TEST_F(UsbmuxTest, ConnectSendsTheDeviceAndTheByteSwappedPort) {
    // The two bytes of the port change places: 62078 is 0xF27E and becomes 0x7EF2, 32498; 9000 is
    // 0x2328 and becomes 0x2823, 10275.
    EXPECT_EQ(swapPortBytes(62078), 32498);
    EXPECT_EQ(swapPortBytes(9000), 10275);
    // Refusing is enough, as the requests are what counts here; the outcomes of both calls are
    // ignored and no tunnel is left open.
    fake.setConnectHandler([](std::int64_t, std::uint16_t) { return Reply::result(3); });
    connect(5, 9000);
    connect(6, 62078);
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].messageType, "Connect");
    EXPECT_EQ(requests[0].body["DeviceID"].integer(), 5);
    EXPECT_EQ(requests[0].body["PortNumber"].integer(), 10275);
    EXPECT_EQ(requests[1].body["DeviceID"].integer(), 6);
    EXPECT_EQ(requests[1].body["PortNumber"].integer(), 32498);
    EXPECT_EQ(requests[1].body["ProgName"].string(), "Sundervale");
}

TEST_F(UsbmuxTest, ConnectByUdidPicksTheListedDevice) {
    fake.setDevices({{11, "first"}, {12, "second"}});
    fake.setConnectHandler([](std::int64_t, std::uint16_t) { return Reply::result(3); });
    // Tells which device a lookup led to. If the number of Connect requests has not grown, the
    // lookup failed before connecting and must have given noDevice. Otherwise the newest request
    // is the Connect, because the listing comes before it, and its DeviceID is the answer.
    auto connectedTo = [&](std::optional<std::string> udid) -> std::optional<std::int64_t> {
        auto before = fake.count("Connect");
        auto r = connect(udid, 9000);
        if (fake.count("Connect") == before) {
            EXPECT_EQ(failureOf(r.error), UsbmuxFailure::noDevice());
            return std::nullopt;
        }
        return fake.requests().back().body["DeviceID"].integer();
    };
    // Without a udid the first listed device is taken, hence 11 and not 12.
    EXPECT_EQ(connectedTo(std::nullopt), 11);
    EXPECT_EQ(connectedTo("second"), 12);
    // Not listed: noDevice although another device is attached, and no Connect is sent.
    EXPECT_EQ(connectedTo("SECOND"), std::nullopt);
    EXPECT_EQ(connectedTo("absent"), std::nullopt);
    fake.setDevices({});
    EXPECT_EQ(connectedTo(std::nullopt), std::nullopt);
    // Five lookups, but just the first two found a device and went on to Connect.
    EXPECT_EQ(fake.count("Connect"), 2u);
}

TEST_F(UsbmuxTest, GrantedTunnelCarriesTheDevicePortsBytes) {
    asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor listens from here on, so the bridge
    // can connect even before the peer thread reaches accept(). `io` is not run, as the socket
    // calls in this test are blocking ones.
    asio::ip::tcp::acceptor device(io, {asio::ip::address_v4::loopback(), 0});
    fake.setDevices({{5, "dev"}});
    fake.bridge(9000, device.local_endpoint().port());

    std::string heard;
    std::thread peer([&] {
        asio::ip::tcp::socket s(io);
        device.accept(s);
        // The buffer covers the string's current size, so the five bytes must exist before the
        // read; asio::read then waits until "hello" is complete.
        heard.resize(5);
        asio::read(s, asio::buffer(heard));
        asio::write(s, asio::buffer(std::string("world")));
        char rest[1];
        // With an error code the end of the stream is reported instead of thrown; an exception
        // that left the thread function would end the process.
        std::error_code ec;
        s.read_some(asio::buffer(rest), ec);  // until the tunnel closes
    });
    auto r = connect(std::optional<std::string>("dev"), 9000);
    ASSERT_FALSE(r.error) << diagnosticDescription(r.error);
    UsbmuxSocket tunnel = std::move(*r.value);
    asio::write(tunnel, asio::buffer(std::string("hello")));
    std::string answer(5, '\0');
    asio::read(tunnel, asio::buffer(answer));
    // Close before join: the peer's last read returns when the tunnel closes, so joining first
    // would wait forever. `heard` is looked at after the join, when the other thread no longer
    // writes to it.
    tunnel.close();
    peer.join();
    EXPECT_EQ(heard, "hello");
    EXPECT_EQ(answer, "world");
}

TEST_F(UsbmuxTest, MissingDaemonGivesThePlatformError) {
    // There is no socket at this path, so opening the connection itself fails.
    Usbmux absent(Usbmux::Options{fake.socketPath() + ".missing"});
    auto r = finish<Devices>([&](auto done) { absent.listDevices(queue, done); });
    // The error is the system's own and not a UsbmuxFailure, so callers can tell a missing daemon
    // from one that answered with a failure. If there were no system error, value_or would supply
    // an empty code, which does not equal the expected one.
    EXPECT_FALSE(failureOf(r.error));
    EXPECT_EQ(systemErrorOf(r.error).value_or(std::error_code()), std::errc::no_such_file_or_directory);
    auto c = finish<UsbmuxSocket>([&](auto done) { absent.connect(queue, std::nullopt, 9000, done); });
    EXPECT_EQ(systemErrorOf(c.error).value_or(std::error_code()), std::errc::no_such_file_or_directory);
    // A daemon that went away and left its socket file behind.
    fake.stop();
    fake.start();
    fake.stop();
    auto gone = list();
    // Just the presence of a system error is checked, not which one, unlike for the missing path
    // above.
    EXPECT_TRUE(systemErrorOf(gone.error)) << diagnosticDescription(gone.error);
}

TEST_F(UsbmuxTest, SilentDaemonTimesOutOnSimulatedTime) {
    // Time moves only through advance(). The queue and the client options both get this source, so
    // the five second limit passes without five real seconds.
    ManualTimeSource time;
    SerialQueue timed("usbmux.timed", time);
    Usbmux limited(Usbmux::Options{fake.socketPath(), seconds(5), &time});
    fake.setSilent(true);
    fake.setDevices({{5, "dev"}});

    // Starts a request, lets 4.9 of the 5 seconds pass, expects silence, then adds the last 0.1
    // and expects timed_out. Waiting until the fake has counted the request makes sure that time
    // moves while the client is waiting for the reply.
    auto expectTimeOut = [&](const char* request, auto start) {
        SCOPED_TRACE(request);
        auto before = fake.count(request);
        std::promise<std::exception_ptr> done;
        auto future = done.get_future();
        start([&done](std::exception_ptr e) { done.set_value(e); });
        ASSERT_TRUE(fake.waitFor([&] { return fake.count(request) == before + 1; }));
        time.advance(seconds(4.9));
        // Real time: 20 ms for a callback that comes too early to show itself. The 30 s further
        // down are just an upper limit for a slow machine.
        EXPECT_EQ(future.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
        time.advance(seconds(0.1));
        ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(systemErrorOf(future.get()).value_or(std::error_code()), std::errc::timed_out);
    };
    expectTimeOut("ListDevices", [&](auto report) {
        // `report` is captured by value because the callback runs after this lambda has returned.
        limited.listDevices(timed, [report](std::exception_ptr e, auto) { report(e); });
    });
    expectTimeOut("Connect", [&](auto report) {
        limited.connect(timed, 5, 9000, [report](std::exception_ptr e, auto) { report(e); });
    });
}

TEST(UsbmuxMessage, CallersProgramNameIsReplaced) {
    Plist request = Plist::dict();
    request.set("MessageType", Plist::string("ListDevices"));
    request.set("ProgName", Plist::string("Other"));
    std::string bytes = encodeUsbmuxRequest(std::move(request));
    auto header = decodeUsbmuxHeader(bytes);
    // The length in the header covers the whole message, header included.
    EXPECT_EQ(header.length, bytes.size());
    // Skips the four length bytes and compares the other three header fields, 32-bit little-endian
    // numbers: 1, 8 and 1. The explicit 12 is needed because the literal contains zero bytes, at
    // which a plain C string would end.
    EXPECT_EQ(bytes.substr(4, 12), std::string("\x01\0\0\0\x08\0\0\0\x01\0\0\0", 12));
    Plist decoded = decodeUsbmuxMessage(bytes);
    EXPECT_EQ(decoded["ProgName"].string(), "Sundervale");
    EXPECT_EQ(decoded["ClientVersionString"].string(), "Sundervale");
    EXPECT_EQ(decoded["MessageType"].string(), "ListDevices");
}

TEST(UsbmuxMessage, ReadingTakesExactlyOneMessageAndLeavesTheRest) {
    asio::io_context io;
    UsbmuxSocket a(io), b(io);
    // Two sockets joined to each other stand in for client and daemon, so no fake is needed.
    asio::local::connect_pair(a, b);
    // Three messages in one write: a result, a header without a body, and a detach event. A reader
    // that took more than its own message would lose the start of the next.
    asio::write(a, asio::buffer(FakeUsbmuxd::resultMessage(0) + encodeUsbmuxHeader({}) + FakeUsbmuxd::detachedMessage(4)));
    a.close();
    std::vector<Plist> read;
    std::exception_ptr last;
    // Reads until something is thrown and keeps the exception for the checks. The locals are
    // captured by reference, which holds because io.run() finishes the coroutine before the test
    // returns.
    asio::co_spawn(io, [&]() -> Flow<void> {
        try {
            for (;;) read.push_back(co_await Usbmux::readMessage(b));
        } catch (...) {
            last = std::current_exception();
        }
    }, asio::detached);
    io.run();
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0]["Number"].integer(), 0);
    // A message without a body reads as an empty dictionary and not as an error.
    EXPECT_EQ(read[1].ref().size(), 0u);
    EXPECT_EQ(read[2]["DeviceID"].integer(), 4);
    EXPECT_EQ(failureOf(last), UsbmuxFailure::protocolError("socket closed"));
}

TEST(UsbmuxFailure, DescriptionsForUsersAndForLogs) {
    struct Case {
        UsbmuxFailure failure;
        const char* shown;
        const char* logged;
    };
    const Case cases[] = {
        {UsbmuxFailure::result(1), "usbmuxd result 1", "result(1)"},
        {UsbmuxFailure::result(-1), "usbmuxd result -1", "result(-1)"},
        {UsbmuxFailure::protocolError("socket closed"), "usbmuxd protocol error: socket closed",
         "protocolError(\"socket closed\")"},
        {UsbmuxFailure::noDevice(), "no USB device attached", "noDevice"},
        {UsbmuxFailure::refused(), "the device is not listening on the port", "refused"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.failure.errorDescription(), c.shown);
        // The same failure wrapped as an exception, the form in which callbacks deliver it, must
        // give the same user text; the log form names the kind instead.
        EXPECT_EQ(describeError(std::make_exception_ptr(c.failure)), c.shown);
        EXPECT_EQ(diagnosticDescription(std::make_exception_ptr(c.failure)), c.logged);
    }
    // Errors from outside this module keep the system's wording. It differs between platforms, so
    // the expected text is asked for and not written out.
    auto platform = std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::connection_refused)));
    EXPECT_EQ(describeError(platform), std::make_error_code(std::errc::connection_refused).message());
}
