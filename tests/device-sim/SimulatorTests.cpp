// The simulated device against a minimal Mac side built on the secure channel:
// the handshake in each mode, sealed control both ways, sequence checks,
// video recording and the scripted faults.

#include "MacPeer.h"
#include "device-sim/DeviceSimulator.h"
#include "device-sim/VideoPayload.h"
#include "securechannel/SecureChannelError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <unistd.h>

using namespace sv::devicesim;
using namespace sv::devicesim::testing;
using Mode = sc::SecurePairingMode;
using sv::seconds;

namespace {

// Runs a DeviceSimulator inside the test process and talks to it over loopback through a MacPeer.
// The usual path is a config, start() for the port, the handshake, then sealed frames, which
// MacPeer can build only once its session exists. What the simulator saw is read from its event
// log and statistics, what it sent from the peer. The two sides run side by side, so a test waits
// for an event before it relies on its effects. Tests on SimulatorTest do their own handshake,
// while those on SecuredTest start with a secured link and the first message read.
constexpr auto kWait = seconds(30);

// Each call makes a new key pair, so a simulator without stored pairings does not know this Mac
// yet.
sc::SecureIdentity newMacIdentity() { return sc::SecureIdentity(sv::crypto::X25519PrivateKey::generate()); }

// The code and screen set here are repeated as literals in the tests and in SecuredTest::open, so
// a change has to be made in both places.
SimulatorConfig wifiConfig() {
    SimulatorConfig c;
    c.pairingCode = "314159";
    c.screen = {1170, 2532, 3.0, "Test Phone", true};
    return c;
}

// Differs from the Wi-Fi setup in the transport alone; the pairing code stays set although the USB
// tests pair by trust.
SimulatorConfig usbConfig() {
    SimulatorConfig c = wifiConfig();
    c.transport = Transport::Usb;
    return c;
}

// Holds the Mac's identity for one test. Peers keep a reference to it, and as a base class member
// it is destroyed after the members of derived fixtures and after the test's own locals.
class SimulatorTest : public ::testing::Test {
protected:
    sc::SecureIdentity mac = newMacIdentity();
};

}  // namespace

TEST_F(SimulatorTest, CodePairingOverWifiIsStoredAndUsedAsPairedNextTime) {
    DeviceSimulator sim(wifiConfig());
    auto port = sim.start();
    ASSERT_NE(port, 0);

    // Declared outside the block because the key from the first connection must survive that peer
    // to be offered by the second.
    std::optional<sv::crypto::SymmetricKey> stored;
    {
        MacPeer peer(port, mac);
        auto r = peer.handshake(Mode::code, "314159");
        ASSERT_TRUE(r.hello);
        EXPECT_EQ(r.hello->transport, sc::SecureTransportKind::wifi);
        // This is the default of config.deviceName. The screen's own name, "Test Phone", is a
        // separate field and does not appear in the handshake.
        EXPECT_EQ(r.hello->deviceName, "Simulated iPad");
        EXPECT_EQ(r.hello->publicKey, sim.publicKey());
        ASSERT_TRUE(r.secured) << r.reply;
        stored = r.pairingKey;
        // The screen description is the first sealed frame, sequence 0.
        auto hello = nlohmann::json::parse(peer.readControl());
        EXPECT_EQ(hello["type"], "hello");
        EXPECT_EQ(hello["pixelsWide"], 1170);
        EXPECT_EQ(hello["allowsDesktopResize"], true);
        EXPECT_EQ(sim.pairings().pairingCount(), 1u);
    }
    // Leaving the block closed the peer's socket, but the simulator notices that in its own time.
    // Waiting here makes sure that the first link is over before the next one starts.
    ASSERT_TRUE(sim.waitForCount(EventKind::Disconnected, 1, kWait));

    MacPeer again(port, mac);
    auto r = again.handshake(Mode::paired, {}, stored);
    EXPECT_TRUE(r.secured) << r.reply;
    // Counts cover the whole log, so the first connection's event is included and the second one
    // brings the count to 2.
    ASSERT_TRUE(sim.waitForCount(EventKind::Secured, 2, kWait));
    auto secured = sim.events().ofKind(EventKind::Secured);
    EXPECT_EQ(secured[0].text, "code");
    EXPECT_EQ(secured[1].text, "paired");
    // Connections are numbered from 1 in the order in which they arrive.
    EXPECT_EQ(secured[1].connection, 2u);
}

TEST_F(SimulatorTest, UsbTrustPairsOverUsbAndTheDeviceThenKnowsTheMacOverWifiToo) {
    auto file = std::filesystem::temp_directory_path() / ("devicesim-pairings-" + std::to_string(::getpid()) + ".json");
    // A file left from an earlier run would give the device an old identity and old pairings.
    std::filesystem::remove(file);
    std::optional<sv::crypto::SymmetricKey> stored;
    KeyBytes devicePublicKey;
    {
        // The block ends the first simulator before the second one opens the same pairing file.
        auto config = usbConfig();
        config.pairingFile = file;
        DeviceSimulator sim(config);
        MacPeer peer(sim.start(), mac);
        // The transport is part of the transcript that the proof covers, so it must be given as
        // usb here; the default is wifi.
        auto r = peer.handshake(Mode::usbTrust, {}, std::nullopt, sc::SecureTransportKind::usb);
        EXPECT_EQ(r.hello->transport, sc::SecureTransportKind::usb);
        ASSERT_TRUE(r.secured) << r.reply;
        stored = r.pairingKey;
        devicePublicKey = sim.publicKey();
    }
    // Masking with perms::all leaves the permission bits, which must be exactly owner read and
    // write (0600). The file lets a later run act as this device, so other users must not be able
    // to read it.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A new run from the same file is the same device, still paired.
    auto config = wifiConfig();
    config.pairingFile = file;
    DeviceSimulator sim(config);
    EXPECT_EQ(sim.publicKey(), devicePublicKey);
    MacPeer peer(sim.start(), mac);
    // The handshake uses the default wifi transport with a key agreed over USB, which shows that a
    // pairing is not tied to the transport it was made on.
    auto r = peer.handshake(Mode::paired, {}, stored);
    EXPECT_TRUE(r.secured) << r.reply;
    std::filesystem::remove(file);
}

TEST_F(SimulatorTest, TheDeviceRefusesWhatARealDeviceWould) {
    struct Case {
        const char* name;
        SimulatorConfig config;
        Mode mode;
        std::string code;
        bool withStoredKey;
        // The transport the Mac puts into its transcript, which need not be the one in the config.
        // The last case sets them apart, so the two sides compute different transcripts and the
        // proof does not match.
        sc::SecureTransportKind transport;
        const char* expectedCode;
    };
    auto noTrust = usbConfig();
    noTrust.allowUsbTrust = false;
    const Case cases[] = {
        {"wrong code", wifiConfig(), Mode::code, "271828", false, sc::SecureTransportKind::wifi, "authenticationFailed"},
        {"usb trust over wifi", wifiConfig(), Mode::usbTrust, {}, false, sc::SecureTransportKind::wifi, "usbTrustNotAllowed"},
        {"usb trust switched off", noTrust, Mode::usbTrust, {}, false, sc::SecureTransportKind::usb, "usbTrustNotAllowed"},
        {"unknown pairing", wifiConfig(), Mode::paired, {}, true, sc::SecureTransportKind::wifi, "pairingExpired"},
        {"transcript of the other transport", usbConfig(), Mode::usbTrust, {}, false, sc::SecureTransportKind::wifi,
         "authenticationFailed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceSimulator sim(c.config);
        MacPeer peer(sim.start(), mac);
        std::optional<sv::crypto::SymmetricKey> key;
        // The device has no entry for this Mac, so any 32 bytes will do: it answers
        // pairingExpired, not authenticationFailed.
        if (c.withStoredKey) key = sv::crypto::SymmetricKey(sc::SecureRandom::bytes(32));
        // A wrong code is not compared as text by the Mac's side of the exchange; it goes into the
        // derived key. With 271828 in place of 314159 the proof comes out different, and that is
        // what the device refuses.
        auto r = peer.handshake(c.mode, c.code, key, c.transport);
        EXPECT_FALSE(r.secured);
        auto failure = sc::SecureHandshakeFailure::decode(r.reply);
        ASSERT_TRUE(failure) << r.reply;
        EXPECT_EQ(failure->type, "secureFailure");
        EXPECT_EQ(failure->code, c.expectedCode);
        // After the refusal the device closes the link without sending another frame.
        EXPECT_TRUE(peer.streamEnds());
        // A refused attempt must leave no pairing behind, or the same Mac could come back in
        // paired mode.
        EXPECT_EQ(sim.pairings().pairingCount(), 0u);
        EXPECT_EQ(sim.stats().refusedHandshakes, 1u);
    }
}

TEST_F(SimulatorTest, HandshakeFaultsShowTheMacWhatItMustRefuse) {
    struct Case {
        HandshakeFault fault;
        // Gets the simulator as well as the peer, because some faults show in the device's state
        // or event log and not just in what the Mac receives.
        std::function<void(MacPeer&, DeviceSimulator&)> check;
    };
    // Builds a check for the faults that answer a correct client hello with a refusal. The code in
    // the handshake is the right one, so the refusal comes from the fault alone.
    auto refusal = [](const char* code) {
        return [code](MacPeer& peer, DeviceSimulator&) {
            auto r = peer.handshake(Mode::code, "314159");
            auto failure = sc::SecureHandshakeFailure::decode(r.reply);
            ASSERT_TRUE(failure) << r.reply;
            EXPECT_EQ(failure->code, code);
            EXPECT_EQ(failure->message, "Pairing on the iPhone or iPad was refused.");
        };
    };
    // Builds a check for the faults that show in the device's very first frame. No client hello is
    // sent, so the text reaches the check before the Mac side has judged it.
    auto firstMessage = [](std::function<void(const std::string&)> check) {
        return [check](MacPeer& peer, DeviceSimulator&) { check(peer.readText()); };
    };
    const Case cases[] = {
        {HandshakeFault::RefusePairingExpired, refusal("pairingExpired")},
        {HandshakeFault::RefuseAuthenticationFailed, refusal("authenticationFailed")},
        {HandshakeFault::RefuseOther, refusal("deviceBusy")},
        {HandshakeFault::UndecodableFailure,
         [](MacPeer& peer, DeviceSimulator&) {
             auto r = peer.handshake(Mode::code, "314159");
             // The reply names itself a secureFailure but lacks what the decoder needs, so the
             // type has to be read from the raw JSON.
             EXPECT_FALSE(sc::SecureHandshakeFailure::decode(r.reply));
             EXPECT_EQ(nlohmann::json::parse(r.reply)["type"], "secureFailure");
         }},
        {HandshakeFault::AcceptWithMacLabel,
         [](MacPeer& peer, DeviceSimulator& sim) {
             auto r = peer.handshake(Mode::code, "314159");
             // The reply decodes and its version is right, so the Mac's refusal rests on the
             // proof, which does not verify under the device label.
             EXPECT_FALSE(r.secured);
             auto accept = sc::SecureServerAccept::decode(r.reply);
             ASSERT_TRUE(accept);
             EXPECT_EQ(accept->version, 1);
             EXPECT_FALSE(sim.isSecured());
         }},
        {HandshakeFault::AcceptWrongVersion,
         [](MacPeer& peer, DeviceSimulator&) {
             auto r = peer.handshake(Mode::code, "314159");
             auto accept = sc::SecureServerAccept::decode(r.reply);
             ASSERT_TRUE(accept);
             EXPECT_EQ(accept->version, 2);
         }},
        {HandshakeFault::HelloWrongTransport,
         firstMessage([](const std::string& t) {
             // The simulator runs with the Wi-Fi config, so usb in its hello is the fault.
             EXPECT_EQ(sc::SecureServerHello::decode(t)->transport, sc::SecureTransportKind::usb);
         })},
        {HandshakeFault::HelloWrongVersion,
         firstMessage([](const std::string& t) { EXPECT_EQ(sc::SecureServerHello::decode(t)->version, 2); })},
        {HandshakeFault::HelloShortKey,
         firstMessage([](const std::string& t) { EXPECT_EQ(sc::SecureServerHello::decode(t)->publicKey.size(), 31u); })},
        {HandshakeFault::HelloWithoutDeviceName,
         firstMessage([](const std::string& t) {
             // The strict decoder gives nothing for this hello, so the next check parses the text
             // as plain JSON to show that the missing name is the cause.
             EXPECT_FALSE(sc::SecureServerHello::decode(t));
             EXPECT_FALSE(nlohmann::json::parse(t).contains("deviceName"));
         })},
        {HandshakeFault::UnsupportedType,
         firstMessage([](const std::string& t) { EXPECT_EQ(nlohmann::json::parse(t)["type"], "secureGreeting"); })},
        {HandshakeFault::NotAnObject, firstMessage([](const std::string& t) { EXPECT_EQ(t, "[1,2]"); })},
        {HandshakeFault::AcceptBeforeHello,
         firstMessage([](const std::string& t) { EXPECT_TRUE(sc::SecureServerAccept::decode(t)); })},
        {HandshakeFault::SilentAfterClientHello,
         [](MacPeer& peer, DeviceSimulator& sim) {
             // Only the first half of the handshake runs here. Waiting for the ClientHello event
             // and then closing the write side lets readAccept see the end of the stream instead
             // of sitting out its 30 second limit.
             auto r = peer.sendClientHello(Mode::code, "314159");
             ASSERT_TRUE(sim.waitForCount(EventKind::ClientHello, 1, kWait));
             peer.shutdownWrite();  // the Mac gives up ...
             peer.readAccept(r);
             EXPECT_EQ(r.reply, "");  // ... and the device never answered
             EXPECT_TRUE(sim.waitForCount(EventKind::Disconnected, 1, kWait));
             // Staying silent is logged as a disconnect, not as a refusal.
             EXPECT_EQ(sim.events().count(EventKind::HandshakeRefused), 0u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(handshakeFaultName(c.fault));
        auto config = wifiConfig();
        config.handshakeFault = c.fault;
        DeviceSimulator sim(config);
        MacPeer peer(sim.start(), mac);
        c.check(peer, sim);
        // None of the faults may count as a secured link on the device, including those that send
        // an accept.
        EXPECT_EQ(sim.events().count(EventKind::Secured), 0u);
    }
}

namespace {

// A simulator with one secured Mac peer, hello already read.
class SecuredTest : public SimulatorTest {
protected:
    // Gives each test a default link. A test that needs other settings, or a new link per case,
    // calls open() again.
    void SetUp() override { open(wifiConfig()); }
    // Replaces the current link with a fresh one and reads the device's first message, so the next
    // frame the peer receives is one the test caused. Both sequence counters start anew: the
    // peer's next sealed frame is 0, and the next one it expects from the device is 1.
    void open(SimulatorConfig config) {
        // The old peer goes first, which closes its socket before the simulator at the other end
        // is replaced.
        peer.reset();
        sim = std::make_unique<DeviceSimulator>(std::move(config));
        peer = std::make_unique<MacPeer>(sim->start(), mac);
        auto r = peer->handshake(Mode::code, "314159");
        ASSERT_TRUE(r.secured) << r.reply;
        if (sim->events().waitForCount(EventKind::Secured, 1, kWait)) {
            hello = peer->readControl();
        }
    }
    // Declared before peer, so at the end of a test the peer is destroyed first and the simulator
    // second.
    std::unique_ptr<DeviceSimulator> sim;
    std::unique_ptr<MacPeer> peer;
    std::string hello;
};

}  // namespace

TEST_F(SecuredTest, ControlMessagesFlowSealedBothWaysAndAreRecorded) {
    EXPECT_EQ(nlohmann::json::parse(hello)["type"], "hello");
    const std::string pong = R"({"type":"pong","t":12,"mt":1700000000000.25,"capabilities":["mediaControls"]})";
    const std::string ping = R"({"type":"ping","drops":1,"pending":2,"inp50":5.0,"inp95":9.0,"capFps":60})";
    const std::string cursor = R"({"type":"cursor","x":0.5000,"y":0.2500,"v":1})";
    const std::string badPong = R"({"type":"pong","mt":1.0,"t":12,"capabilities":["mediaControls"]})";
    for (const auto& text : {pong, ping, cursor, badPong, std::string(R"({"type":"cursorImg"})")})
        peer->sendControl(text);
    // The cursorImg message was sent last and frames are handled in order, so its event means that
    // the other four have been recorded too.
    ASSERT_TRUE(sim->waitForCount(EventKind::CursorImage, 1, kWait));
    auto events = sim->events().snapshot();
    std::vector<Event> received;
    // The log also holds events that belong to no received frame, such as Secured. Those have no
    // sequence and are left out.
    for (const auto& e : events)
        if (e.sequence) received.push_back(e);
    ASSERT_EQ(received.size(), 5u);
    // The Mac's frames count from 0 on their own; the device's hello belongs to the other
    // direction and does not move this number.
    for (std::uint64_t i = 0; i < received.size(); ++i) EXPECT_EQ(*received[i].sequence, i);
    EXPECT_EQ(received[0].kind, EventKind::Pong);
    EXPECT_EQ(received[0].problem, "");
    EXPECT_EQ(received[0].pong->t, 12);
    EXPECT_EQ(received[1].ping->capFps, 60);
    EXPECT_EQ(received[1].problem, "");
    EXPECT_TRUE(received[2].cursor->visible);
    // This is badPong, with mt before t. It is still recorded in its place, and the link stays up,
    // unlike after a protocol error.
    EXPECT_NE(received[3].problem, "");
    EXPECT_NE(received[4].problem, "");
    // The two are badPong and the cursorImg without its members.
    EXPECT_EQ(sim->stats().malformedMessages, 2u);

    // The device's own messages arrive in order, each with the next sequence.
    EXPECT_TRUE(sim->send(message::touch("began", 0.5, 0.5, 1.0)));
    EXPECT_TRUE(sim->send(message::keyPress(4, {"command"})));
    EXPECT_TRUE(sim->send(message::keyFrameRequest()));
    EXPECT_EQ(nlohmann::json::parse(peer->readControl())["type"], "touch");
    EXPECT_EQ(nlohmann::json::parse(peer->readControl())["hidUsage"], 4);
    EXPECT_EQ(peer->readControl(), R"({"type":"kf"})");
    // This is the next number expected: hello was 0 and the three messages took 1 to 3.
    EXPECT_EQ(peer->session->receiveSequence(), 4u);
}

TEST_F(SecuredTest, AReplayedFrameFromTheMacIsCaughtAndEndsTheLink) {
    auto sealed = peer->sendControl(R"({"type":"cursor","v":0})");
    // These are the same sealed bytes again. They still carry sequence 0, while the device now
    // expects 1.
    peer->writeFrame(sealed);
    auto error = sim->waitForEvent(EventKind::ProtocolError, kWait);
    ASSERT_TRUE(error);
    EXPECT_NE(error->text.find("expected 1, received 0"), std::string::npos) << error->text;
    EXPECT_TRUE(peer->streamEnds());
    // The first copy was delivered as a cursor message; the second was stopped before it became
    // one.
    EXPECT_EQ(sim->events().count(EventKind::Cursor), 1u);
    EXPECT_FALSE(sim->isSecured());
}

TEST_F(SecuredTest, FramesThatDoNotOpenOrHaveBadLengthsEndTheLink) {
    struct Case {
        const char* name;
        std::function<void(MacPeer&)> act;
        // A part of the error text that tells the causes apart, so a case can't pass because the
        // link ended for some other reason.
        const char* errorContains;
    };
    const Case cases[] = {
        {"length 0", [](MacPeer& p) { p.writeRaw(encodeLengthPrefix(0)); }, "frame length 0"},
        {"length 1,048,576", [](MacPeer& p) { p.writeRaw(encodeLengthPrefix(1'048'576)); }, "above 1048575"},
        {"plain JSON after the handshake", [](MacPeer& p) { p.writeFrame(std::string(R"({"type":"ping"})")); },
         "invalid"},
        {"altered ciphertext",
         [](MacPeer& p) {
             auto sealed = p.seal(toBytes(R"({"type":"cursor","v":0})"));
             // One flipped bit is enough to fail authentication. The frame keeps its size, so the
             // length check does not catch it first.
             sealed[12] ^= 0x10;
             p.writeFrame(sealed);
         },
         "authenticated"},
        {"sequence skipped",
         [](MacPeer& p) {
             // The sealed result is dropped on purpose. Sealing uses up sequence 0, so the message
             // sent next carries 1 while the device still waits for 0.
             p.seal(toBytes("{}"));
             p.sendControl(R"({"type":"cursor","v":0})");
         },
         "expected 0, received 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends its link, so the next one needs a new simulator and peer.
        open(wifiConfig());
        c.act(*peer);
        auto error = sim->waitForEvent(EventKind::ProtocolError, kWait);
        ASSERT_TRUE(error);
        EXPECT_NE(error->text.find(c.errorContains), std::string::npos) << error->text;
        EXPECT_TRUE(peer->streamEnds());
    }
}

TEST_F(SecuredTest, AMacClosingInTheMiddleOfAFrameIsRecordedAsSuch) {
    Bytes frame = encodeLinkFrame(peer->seal(toBytes(R"({"type":"cursor","v":0})")));
    // The length prefix still announces the whole payload, so the device is left waiting for bytes
    // that don't come.
    frame.resize(frame.size() / 2);
    peer->writeRaw(frame);
    // Closing just the write side marks the end of the stream for the device while the peer's
    // socket stays open.
    peer->shutdownWrite();
    auto gone = sim->waitForEvent(EventKind::Disconnected, kWait);
    ASSERT_TRUE(gone);
    EXPECT_NE(gone->text.find("middle of a frame"), std::string::npos) << gone->text;
    EXPECT_EQ(sim->events().count(EventKind::Cursor), 0u);
}

namespace {
// Puts the timing prefix in front of a picture, with the send time 3 ms after the capture time.
Bytes videoPayload(std::int64_t cap, const std::vector<std::uint8_t>& annexB) {
    Bytes p = toBytes(videoTimingPrefix(cap, cap + 3));
    p.insert(p.end(), annexB.begin(), annexB.end());
    return p;
}
// Three units of types 7, 8 and 5: the parameter sets in front of the key picture, the order that
// the payload parser wants. It is 19 bytes long.
const std::vector<std::uint8_t> keyPicture = {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2, 0, 0, 0, 1, 0x65, 3, 3};
const std::vector<std::uint8_t> deltaPicture = {0, 0, 0, 1, 0x41, 4, 4, 4};

// Takes the place of a decoder and counts calls. It reports one picture per frame that has data,
// which is enough for the simulator to log the frame as decoded without real H.264.
struct CountingSink : VideoSink {
    DecodeResult decode(const VideoFrameInfo& frame) override {
        ++frames;
        if (frame.annexB.empty()) return {0, "no picture"};
        return {1, {}};
    }
    void reset() override { ++resets; }
    int frames = 0;
    int resets = 0;
};
}  // namespace

TEST_F(SecuredTest, VideoFramesAreParsedCountedAndHandedToTheSink) {
    // The test keeps its own share of the sink, so it can read the counters while the simulator
    // uses it.
    auto sink = std::make_shared<CountingSink>();
    auto config = wifiConfig();
    config.videoSink = sink;
    // SetUp has already opened a link without a sink, so a new one is opened with this config.
    open(config);
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    peer->writeFrame(peer->seal(videoPayload(now, keyPicture), sc::SecureFrameKind::video));
    peer->sendControl(R"({"type":"cursor","v":0})");  // control and video share the Mac's sequence
    peer->writeFrame(peer->seal(videoPayload(now, deltaPicture), sc::SecureFrameKind::video));
    ASSERT_TRUE(sim->waitForCount(EventKind::Video, 2, kWait));
    auto video = sim->events().ofKind(EventKind::Video);
    EXPECT_TRUE(video[0].video->keyFrame);
    EXPECT_EQ(video[0].video->sequence, 0u);
    EXPECT_EQ(video[0].video->annexB, keyPicture);
    EXPECT_EQ(video[0].video->captureMs, now);
    EXPECT_EQ(video[0].problem, "");
    EXPECT_FALSE(video[1].video->keyFrame);
    // The cursor message between the two pictures took sequence 1, so the second picture has 2.
    EXPECT_EQ(video[1].video->sequence, 2u);
    // Receiving and decoding are logged as separate events, so the decode figures need a wait of
    // their own.
    ASSERT_TRUE(sim->waitForCount(EventKind::VideoDecoded, 2, kWait));
    auto s = sim->stats();
    EXPECT_EQ(s.videoFrames, 2u);
    EXPECT_EQ(s.keyFrames, 1u);
    // Only the pictures count, 19 + 8 = 27 bytes; the timing prefixes are left out.
    EXPECT_EQ(s.videoBytes, keyPicture.size() + deltaPicture.size());
    EXPECT_EQ(s.decodedFrames, 2u);
    EXPECT_EQ(s.decodeLatency.samples, 2u);
    EXPECT_GE(s.decodeLatency.medianMs, 0);
    EXPECT_EQ(sink->frames, 2);
    EXPECT_EQ(sink->resets, 1);

    // A malformed timing prefix is a protocol error.
    std::string malformed = R"({"cap":1})";
    // The length 5 is needed because the literal starts with a zero byte, and without it the
    // string would end there and be empty.
    malformed += std::string("\0\0\0\1\x41", 5);
    peer->writeFrame(peer->seal(toBytes(malformed), sc::SecureFrameKind::video));
    auto error = sim->waitForEvent(EventKind::ProtocolError, kWait);
    ASSERT_TRUE(error);
    // The error names the member that is missing from the prefix.
    EXPECT_NE(error->text.find("snd"), std::string::npos) << error->text;
}

TEST_F(SecuredTest, LinkFaultsReachTheMacAsScripted) {
    struct Case {
        const char* name;
        Fault fault;
        std::function<void(MacPeer&)> check;
    };
    // Builds a check that the next frame is refused by the Mac's own session with the given code.
    // The failure line is reached when readControl returns normally, that is, when the frame
    // opened.
    auto failsToOpen = [](sc::SecureChannelError::Code code) {
        return [code](MacPeer& p) {
            try {
                p.readControl();
                ADD_FAILURE() << "the frame opened";
            } catch (const sc::SecureChannelError& e) {
                EXPECT_EQ(e.code(), code) << e.what();
            }
        };
    };
    const Case cases[] = {
        {"bad length 0", Fault::badLength(0), [](MacPeer& p) { EXPECT_EQ(p.readLength(), 0u); }},
        {"bad length 1,048,576", Fault::badLength(1'048'576),
         [](MacPeer& p) { EXPECT_EQ(p.readLength(), 1'048'576u); }},
        {"largest length is filled", Fault::badLength(1'048'575),
         [](MacPeer& p) {
             auto f = p.readFrame();
             ASSERT_TRUE(f);
             // This is the largest length allowed, so a whole payload must follow it. For the
             // lengths 0 and 1,048,576 the checks read the prefix alone.
             EXPECT_EQ(f->size(), 1'048'575u);
         }},
        {"close mid-payload", Fault::closeMidPayload(),
         [](MacPeer& p) {
             auto length = p.readLength();
             ASSERT_TRUE(length);
             // readExactly returns what arrived before the stream ended, so a shorter result shows
             // that the device closed before the payload was complete.
             EXPECT_LT(p.readExactly(*length).size(), *length);
         }},
        {"replay", Fault::replayLastFrame(), failsToOpen(sc::SecureChannelError::Code::unexpectedSequence)},
        {"altered", Fault::alteredFrame(), failsToOpen(sc::SecureChannelError::Code::authenticationFailed)},
        // Checked below: nothing goes out for the skipped number, the next frame is one ahead.
        {"skip", Fault::skipSequence(), nullptr},
        {"plain", Fault::plainFrame(),
         [](MacPeer& p) { EXPECT_EQ(nlohmann::json::parse(p.readText())["type"], "ping"); }},
        {"video kind", Fault::sealedVideoFrame(),
         [](MacPeer& p) {
             // The frame opens without an error, so its seal and sequence are right and the kind
             // is the one thing wrong with it.
             auto opened = p.session->open(*p.readFrame());
             EXPECT_EQ(opened.kind, sc::SecureFrameKind::video);
         }},
        {"close", Fault::close(), [](MacPeer& p) { EXPECT_TRUE(p.streamEnds()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(wifiConfig());
        // The hello has been read, so the fault's frame comes next. For the replay, the last frame
        // the device sent is that hello with sequence 0, while the peer's session expects 1.
        sim->inject(c.fault);
        // A skipped number sends nothing, so a further message is needed to make it visible. The
        // device passes over 1 and seals the request as 2, and the session, still expecting 1,
        // refuses it. The table has no check for this case, so the loop must move on before
        // calling one.
        if (c.fault.kind == Fault::Kind::SkipSequence) {
            ASSERT_TRUE(sim->send(message::keyFrameRequest()));
            failsToOpen(sc::SecureChannelError::Code::unexpectedSequence)(*peer);
            continue;
        }
        c.check(*peer);
    }
}

TEST_F(SimulatorTest, AutomaticPingsFollowTheDeviceClockAndSilenceStopsEverything) {
    // Pings become due only when the test advances this clock, which keeps the number of frames
    // exact. The config holds a plain pointer to it, so it is declared before the simulator and
    // outlives it.
    auto clock = std::make_shared<sv::ManualTimeSource>();
    auto config = wifiConfig();
    config.time = clock.get();
    config.pingInterval = seconds(1);
    DeviceSimulator sim(config);
    MacPeer peer(sim.start(), mac);
    ASSERT_TRUE(peer.handshake(Mode::code, "314159").secured);
    EXPECT_EQ(nlohmann::json::parse(peer.readControl())["type"], "hello");

    clock->advance(seconds(1));
    auto ping = nlohmann::json::parse(peer.readControl());
    EXPECT_EQ(ping["type"], "ping");
    // t is the device's wall clock in milliseconds, taken from the manual clock. It stands still
    // between the ping and this line, so the values can be compared exactly.
    EXPECT_EQ(ping["t"].get<double>(),
              double(std::chrono::duration_cast<std::chrono::milliseconds>(clock->wallNow().time_since_epoch()).count()));

    sim.inject(Fault::silence());
    // While silent, the device turns a message down instead of holding it for later.
    EXPECT_FALSE(sim.send(message::keyFrameRequest()));
    clock->advance(seconds(3));  // three pings due, none sent
    sim.inject(Fault::resume());
    ASSERT_TRUE(sim.send(message::keyFrameRequest()));
    // The key frame request is the very next frame, so the pings that came due during the silence
    // were not sent late.
    EXPECT_EQ(peer.readControl(), R"({"type":"kf"})");
    // hello was 0, the ping 1 and the request 2, so 3 comes next. The messages held back by the
    // silence used up no sequence numbers.
    EXPECT_EQ(peer.session->receiveSequence(), 3u);
}
