// A session against the simulated device on loopback, over TCP ("wifi") and
// through the fake USB daemon ("usb"). Time in the session runs on the
// simulated clock; sockets and the device run for real.
#include "SenderTestSupport.h"
#include "SimulatedUsb.h"

#include "device-sim/DeviceSimulator.h"
#include "platform/cursor/CursorSource.h"
#include "securechannel/SecureSession.h"
#include "sender/ControlTables.h"

#include <atomic>

namespace sv::sender {
namespace {

using devicesim::DeviceSimulator;
using devicesim::EventKind;
using devicesim::Fault;
using devicesim::HandshakeFault;
using devicesim::SimulatorConfig;
using devicesim::Transport;

// Real time, not simulated: the longest wait for an event on the device's side. A passing test
// returns as soon as the event arrives, so the generous value costs nothing.
constexpr auto patience = seconds(20);

// A pointer the test moves and a cursor image it changes.
class FakeCursor final : public platform::cursor::CursorSource {
public:
    // Locked because the session reads the pointer from its own queue while the test thread moves
    // it.
    std::optional<platform::cursor::PointerLocation> pointerLocation() override {
        std::lock_guard lock(mutex);
        ++locationReads;
        return location;
    }
    std::optional<platform::cursor::CursorImage> currentCursor() override {
        std::lock_guard lock(mutex);
        ++imageReads;
        return image;
    }
    // Counts image reads only; pointerReads() counts the position reads.
    int reads() {
        std::lock_guard lock(mutex);
        return imageReads;
    }
    void setImage(platform::cursor::CursorImage next) {
        std::lock_guard lock(mutex);
        image = std::move(next);
    }
    // Each position tick reads the pointer once.
    int pointerReads() {
        std::lock_guard lock(mutex);
        return locationReads;
    }
    int imageReads = 0;
    int locationReads = 0;
    void move(double x, double y) {
        std::lock_guard lock(mutex);
        location = {x, y};
    }
    std::mutex mutex;
    platform::cursor::PointerLocation location{0, 0};
    // A 32 x 32 opaque black square with its hotspot at 4, 4, which the messages report as 4/32 =
    // 0.125 on both axes.
    platform::cursor::CursorImage image{32, 32, 4, 4, std::vector<std::uint32_t>(32 * 32, 0xFF000000u)};
};

// Holds one simulated device and one session at a time. Call startDevice() first, since the
// transports and startSession() use the device's port and events. A test may release its session
// and start another: env keeps the stored secrets and the device keeps its event counts, so the
// second session meets what the first left behind.
class EndToEnd : public ::testing::Test {
protected:
    TestEnvironment env;
    Reports reports;
    std::unique_ptr<DeviceSimulator> sim;
    std::unique_ptr<testing::FakeUsbmuxd> usbmuxd;
    std::shared_ptr<MacSender> session;
    // Connections the device had already secured when the current session began; waitSecured()
    // subtracts it to get this session's share.
    std::size_t securedBefore = 0;

    void startDevice(Transport transport, HandshakeFault fault = HandshakeFault::None) {
        SimulatorConfig config;
        config.transport = transport;
        config.pairingCode = "123456";
        config.handshakeFault = fault;
        config.sendHelloWhenSecured = true;
        sim = std::make_unique<DeviceSimulator>(config);
        sim->start();
        // Created after the device has started, because the fake daemon is given the device's
        // port.
        if (transport == Transport::Usb) usbmuxd = simulatedUsbmuxd(sim->port());
    }
    SenderTransport wifi() const { return TcpTransport{{"127.0.0.1", sim->port()}}; }
    SenderTransport usb() const { return UsbTransport{std::string("00008101-SIMULATED"), 9000}; }

    std::shared_ptr<FakeCursor> cursor = std::make_shared<FakeCursor>();
    // Atomic because the displayBounds callback can read it off the test thread while a test
    // changes it.
    std::atomic<double> display6Scale{1};

    std::shared_ptr<MacSender> startSession(SenderTransport transport, std::string code = "") {
        // For Wi-Fi tests usbmuxd is still null here, so the dialer is made from a null daemon.
        std::shared_ptr<UsbDialer> dialer = usbDialerFor(usbmuxd.get());
        SenderPlatform platform;
        platform.hostName = "Test Mac";
        platform.cursor = cursor;
        // Display 5: 1440 x 900 points at -1440, 0. Display 6: 600 x 400
        // points, 1200 x 800 pixels once in double density.
        platform.displayBounds = [this](std::uint32_t id) -> std::optional<SenderPlatform::Rect> {
            if (id == 5) return SenderPlatform::Rect{-1440, 0, 1440, 900};
            if (id == 6) {
                // Bounds are in pixels and carry the scale: at 2 the display is 1200 x 800 pixels
                // but still 600 x 400 points.
                double scale = display6Scale;
                return SenderPlatform::Rect{0, 0, 600 * scale, 400 * scale, scale};
            }
            return std::nullopt;
        };
        session = MacSender::create(env.make(dialer, nullptr, platform), std::move(transport), "Simulated iPad",
                                    CaptureMode::extend, StreamQuality::best, std::move(code));
        // Emptied for each session, so counts in a test refer to the latest session only, while
        // the device's event counts run on.
        reports = {};
        // Must be read before start(), or a fast handshake would already be included.
        securedBefore = sim->events().count(EventKind::Secured);
        reports.attach(*session);
        bool done = false;
        spawnFlow(env.main, session->start(), [&](std::exception_ptr) { done = true; });
        // The end of start() does not mean a secured connection; it also ends when nothing answers
        // the dial. Tests wait for that separately.
        EXPECT_TRUE(env.pumpUntil([&] { return done; }));
        return session;
    }
    // Until the device has secured its n-th connection and this session has
    // reported each of its own.
    bool waitSecured(std::size_t n = 1) {
        // n counts over the device's whole life. For the second session of a test n is 2 and
        // securedBefore is 1, so one report from this session is enough. Both sides are awaited
        // because the device may finish the handshake before the session has reported it.
        return sim->waitForCount(EventKind::Secured, n, patience) &&
               env.pumpUntil([&] { return reports.established >= static_cast<int>(n - securedBefore); });
    }
    // As a capture start of display 5 (1440 × 900 points at -1440, 0) does,
    // with the pointer in its middle.
    void startCursorOnDisplay5() {
        // The capture fields belong to the session's queue, so they are set there, and before the
        // timer starts and needs them.
        MacSenderTestAccess::onQueue(*session, [&] {
            session->captureDisplayID = 5;
            session->displayPointsSize = {1440, 900};
        });
        cursor->move(-720, 450);
        session->startCursorTimer();
    }
    // The session goes first, so that it does not see the device vanish and begin to redial. Both
    // may be null when a test stops early.
    void TearDown() override {
        if (session) env.release(session);
        if (sim) sim->stop();
    }
};

// The session does connect, but without a code or a stored pairing it closes again before sending
// its first handshake message.
TEST_F(EndToEnd, WifiWithoutACodeAsksForOneAndStops) {
    startDevice(Transport::Wifi);
    startSession(wifi());
    ASSERT_TRUE(env.pumpUntil([&] { return reports.pairingRequests.size() == 1; }));
    EXPECT_EQ(reports.pairingRequests[0], "Enter the six-digit code shown in Sundervale on the iPhone or iPad.");
    EXPECT_TRUE(session->isStopped());
    EXPECT_TRUE(env.log.contains("Wi-Fi pairing requires user confirmation"));
    ASSERT_TRUE(sim->waitForCount(EventKind::Disconnected, 1, patience));
    // Well past the one-second redial delay, so a single Connected event proves that the session
    // has really stopped.
    env.advance(seconds(3));
    EXPECT_EQ(sim->events().count(EventKind::ClientHello), 0u);
    EXPECT_EQ(sim->events().count(EventKind::Connected), 1u);
    // Asking for the code is a request to the user and not a failure.
    EXPECT_EQ(reports.countPhase(MacConnectionPhase::failed), 0u);
}

// The first session proves the code and stores a pairing; the second gets no code and must find
// that pairing in env.secrets.
TEST_F(EndToEnd, ACodeMakesAPairingThatIsUsedAsPairedNextTime) {
    startDevice(Transport::Wifi);
    // Typed with spaces, which must not keep it from matching the device's code.
    startSession(wifi(), "12 34 56");
    ASSERT_TRUE(waitSecured());
    EXPECT_EQ(sim->stats().lastMode, "code");
    EXPECT_EQ(env.secrets->itemCount(MacSender::pairingService), 1u);
    EXPECT_EQ(reports.countStatus("Authenticating Wi-Fi connection…"), 1u);
    // Reported on the main thread just after the security report.
    EXPECT_TRUE(env.pumpUntil([&] { return reports.countStatus("Connected securely to Simulated iPad") == 1; }));
    EXPECT_TRUE(env.log.contains("authenticated encrypted session ready for Simulated iPad"));
    env.release(session);

    startSession(wifi());
    // The device counts connections across both sessions, so this one is its second.
    ASSERT_TRUE(waitSecured(2));
    EXPECT_EQ(sim->stats().lastMode, "paired");
    EXPECT_TRUE(reports.pairingRequests.empty());
}

TEST_F(EndToEnd, AWifiPairingTheDeviceNoLongerAcceptsIsDeletedAndTheCodeAskedFor) {
    startDevice(Transport::Wifi);
    startSession(wifi(), "123456");
    ASSERT_TRUE(waitSecured());
    ASSERT_EQ(env.secrets->itemCount(MacSender::pairingService), 1u);
    env.release(session);

    // Set on the running device, so it applies to the next handshake and not to the finished one.
    sim->setHandshakeFault(HandshakeFault::RefuseAuthenticationFailed);
    startSession(wifi());
    ASSERT_TRUE(env.pumpUntil([&] { return reports.pairingRequests.size() == 1; }));
    // Shows that the stored pairing was tried before it was deleted.
    EXPECT_EQ(sim->stats().lastMode, "paired");
    EXPECT_EQ(env.secrets->itemCount(MacSender::pairingService), 0u);
    EXPECT_TRUE(session->isStopped());
    EXPECT_EQ(reports.countPhase(MacConnectionPhase::failed), 0u);
}

// The device refuses the proof, and the session asks for the code again. A pairing may only be
// stored after a successful proof, so a typing mistake leaves nothing to clean up.
TEST_F(EndToEnd, AWrongCodeFailsTheProofAndStoresNothing) {
    startDevice(Transport::Wifi);
    startSession(wifi(), "654321");
    ASSERT_TRUE(sim->waitForCount(EventKind::HandshakeRefused, 1, patience));
    ASSERT_TRUE(env.pumpUntil([&] { return reports.pairingRequests.size() == 1; }));
    EXPECT_TRUE(session->isStopped());
    EXPECT_EQ(env.secrets->itemCount(MacSender::pairingService), 0u);
    EXPECT_EQ(sim->events().count(EventKind::Secured), 0u);
}

// Over USB no code is needed: the first connection uses the cable's trust, and the pairing it
// stores takes over from the second one on.
TEST_F(EndToEnd, UsbTrustOverTheUsbDaemonMakesAPairingUsedNextTime) {
    startDevice(Transport::Usb);
    startSession(usb());
    ASSERT_TRUE(waitSecured());
    EXPECT_EQ(sim->stats().lastMode, "usbTrust");
    EXPECT_EQ(reports.countStatus("Securing USB connection…"), 1u);
    EXPECT_EQ(env.secrets->itemCount(MacSender::pairingService), 1u);
    env.release(session);

    // The next session finds the stored pairing.
    startSession(usb());
    ASSERT_TRUE(waitSecured(2));
    EXPECT_EQ(sim->stats().lastMode, "paired");
}

// Each row gets a fresh device, daemon and session. An error in the handshake itself ends the
// session for good, with one failed phase and nothing stored, where a lost link would be
// redialled.
TEST_F(EndToEnd, HandshakeFailuresStopTheSessionWithTheirMessage) {
    struct Row {
        HandshakeFault fault;
        std::string status;
    } rows[] = {
        {HandshakeFault::HelloWrongTransport, "Security error: The secure identity or protocol is unavailable."},
        {HandshakeFault::AcceptWithMacLabel, "Security error: The iPhone or iPad could not be authenticated."},
        {HandshakeFault::NotAnObject, "Security error: The pairing response is invalid."},
        {HandshakeFault::UnsupportedType, "Security error: The peer sent an unsupported pairing message."},
        {HandshakeFault::AcceptBeforeHello, "Security error: The iPhone or iPad could not be authenticated."},
    };
    for (auto& r : rows) {
        startDevice(Transport::Usb, r.fault);
        startSession(usb());
        ASSERT_TRUE(env.pumpUntil([&] { return reports.countStatus(r.status) == 1; })) << r.status;
        // One for every row, not a running total, because startSession() empties the reports.
        EXPECT_EQ(reports.countPhase(MacConnectionPhase::failed), 1u);
        EXPECT_TRUE(session->isStopped());
        EXPECT_EQ(env.secrets->itemCount(MacSender::pairingService), 0u);
        // Released and stopped in this order before the next row replaces the device and the
        // daemon that the session was using.
        env.release(session);
        sim->stop();
        usbmuxd.reset();
    }
}

// A locked keyring at the session's start: its own log line, and the
// handshake reports the lock instead of a vague failure.
TEST_F(EndToEnd, ALockedKeyringIsReportedAsSuch) {
    // Set before the session is created, so that its very first read of the identity fails.
    env.secrets->failWith(keychain::MemorySecretStore::Operation::read, keychain::status::interactionNotAllowed);
    startDevice(Transport::Usb);
    startSession(usb());
    // No pumping is needed: the line is already written when start() has finished.
    EXPECT_TRUE(env.log.contains("secure identity unavailable: the keyring is locked"));
    ASSERT_TRUE(env.pumpUntil([&] {
        return reports.countStatus("Security error: The keyring is locked. Unlock it, then connect again.") == 1;
    }));
    EXPECT_EQ(reports.countPhase(MacConnectionPhase::failed), 1u);
    EXPECT_TRUE(session->isStopped());
    // A locked keyring must not be taken for an empty one. A new identity written over the old
    // would make existing pairings useless.
    EXPECT_EQ(env.secrets->writeCount(), 0u) << "a new identity was made while the keyring was locked";
}

TEST_F(EndToEnd, PingsAreAnsweredWithAPongInItsExactForm) {
    startDevice(Transport::Wifi);
    startSession(wifi(), "123456");
    ASSERT_TRUE(waitSecured());
    ASSERT_TRUE(sim->send(R"({"type":"ping","t":12})"));
    auto pong = sim->waitForEvent(EventKind::Pong, patience);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->problem, "");
    // Compared as text, not only as JSON, because the form is fixed: the whole number 12 comes
    // back as 12.0. Only the prefix is compared, as mt changes with the clock.
    EXPECT_EQ(pong->text.rfind(R"({"type":"pong","t":12.0,"mt":)", 0), 0u) << pong->text;
    EXPECT_NE(pong->text.find(R"(,"capabilities":["mediaControls"]})"), std::string::npos) << pong->text;
    auto parsed = RemotePong::decode(pong->text);
    ASSERT_TRUE(parsed);
    auto macMs = std::chrono::duration<double, std::milli>(env.time->wallNow().time_since_epoch()).count();
    // The pong carries the session's simulated wall time, so it can be compared with env.time; the
    // margin is for rounding in the text.
    EXPECT_NEAR(parsed->mt, macMs, 1.0);

    // The session's own ping every 2 seconds.
    env.advance(seconds(2.1));
    auto ping = sim->waitForEvent(EventKind::Ping, patience);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->problem, "");
    // Nothing has been captured, dropped or touched yet, so the statistics are zero; their number
    // formats are part of what is checked.
    EXPECT_EQ(ping->text, R"({"type":"ping","drops":0,"pending":0,"inp50":0.0,"inp95":0.0,"capFps":0})");
}

// A missing "t" and a "t" given as a string are both ignored without a log line. The third ping is
// valid and serves as a marker.
TEST_F(EndToEnd, APingWithoutANumericTIsNotAnsweredOnASecuredSession) {
    startDevice(Transport::Wifi);
    startSession(wifi(), "123456");
    ASSERT_TRUE(waitSecured());
    env.log.clear();
    ASSERT_TRUE(sim->send(R"({"type":"ping"})"));
    ASSERT_TRUE(sim->send(R"({"type":"ping","t":"12"})"));
    ASSERT_TRUE(sim->send(R"({"type":"ping","t":5})"));
    // Frames are handled in order: the first pong answers the third ping.
    ASSERT_TRUE(sim->waitForCount(EventKind::Pong, 1, patience));
    // An empty task run through the queue: what was queued before it has finished when this
    // returns.
    MacSenderTestAccess::onQueue(*session, [] {});
    auto pongs = sim->events().ofKind(EventKind::Pong);
    ASSERT_EQ(pongs.size(), 1u);
    EXPECT_EQ(pongs[0].pong->t, 5);
    EXPECT_TRUE(env.log.lines().empty());
}

TEST_F(EndToEnd, AFrameOfTheLargestLengthIsAccepted) {
    startDevice(Transport::Wifi);
    startSession(wifi(), "123456");
    ASSERT_TRUE(waitSecured());
    // Sealed, the message fills a frame of exactly 1,048,575 bytes.
    const std::string head = R"({"type":"big","pad":")", tail = "\"}";
    // minimumFrameSize is the size of a frame with an empty message. Head and tail take 21 + 2 =
    // 23 bytes, so the padding is 1,048,552 less that minimum. One byte more would reach the
    // length that is refused.
    auto padding = 1'048'575 - securechannel::SecureSession::minimumFrameSize - head.size() - tail.size();
    ASSERT_TRUE(sim->send(head + std::string(padding, 'x') + tail));
    // The answer shows that the connection survived the large frame and that the next one still
    // opens.
    ASSERT_TRUE(sim->send(R"({"type":"ping","t":3})"));
    ASSERT_TRUE(sim->waitForCount(EventKind::Pong, 1, patience));
    // An unknown type is enough here: the line proves that the frame was opened and its JSON
    // parsed and dispatched.
    EXPECT_TRUE(env.log.contains("unknown control message type: big"));
    EXPECT_FALSE(env.log.contains("invalid control frame length"));
    EXPECT_EQ(sim->events().count(EventKind::Disconnected), 0u);
}

TEST_F(EndToEnd, AFailingControlHandlerLosesItsMessageButNotTheSecureSession) {
    // An injector that fails (the X server went away, say) is not a frame
    // that failed to open.
    struct FailingInput final : RecordingInput {
        // Thrown while a frame that was opened correctly is being handled, so the error must be
        // caught apart from decryption errors.
        void touch(const std::string&, double, double) override { throw std::runtime_error("injector gone"); }
    };
    startDevice(Transport::Wifi);
    startSession(wifi(), "123456");
    ASSERT_TRUE(waitSecured());
    // Replaced on the queue, where messages are handled, so the next touch is sure to meet the
    // failing injector.
    MacSenderTestAccess::onQueue(*session, [&] { session->inputInjector = std::make_shared<FailingInput>(); });
    ASSERT_TRUE(sim->send(R"({"type":"touch","phase":"began","x":0.5,"y":0.5})"));
    // A pong to this ping needs the following frame to open, so the lost message did not disturb
    // the frame sequence.
    ASSERT_TRUE(sim->send(R"({"type":"ping","t":7})"));
    ASSERT_TRUE(sim->waitForCount(EventKind::Pong, 1, patience));
    EXPECT_TRUE(env.log.contains("control message failed: touch: injector gone"));
    EXPECT_FALSE(env.log.contains("secure control authentication failed"));
    EXPECT_EQ(sim->events().count(EventKind::Disconnected), 0u);
    // Loss is reported through the main thread, so pending work is run first; otherwise a late
    // report would be missed.
    env.main.runUntilIdle();
    EXPECT_EQ(reports.lost, 0);
}

// Pongs are sent in answer to incoming frames while pings come from the session's timer. Both draw
// on one sequence of sealed frames, and a number used twice or sent out of order shows up as a
// ProtocolError.
TEST_F(EndToEnd, ControlFramesInterleavedWithTheSessionsOwnSendsStayInSequence) {
    startDevice(Transport::Usb);
    startSession(usb());
    ASSERT_TRUE(waitSecured());
    constexpr int pings = 200;
    for (int i = 0; i < pings; ++i) {
        ASSERT_TRUE(sim->send(R"({"type":"ping","t":)" + std::to_string(i) + "}"));
        // Runs ten times, for i = 0, 20 and so on to 180, which makes 5 simulated seconds. With a
        // ping every 2 seconds at least two of the session's own pings fall in between.
        if (i % 20 == 0) env.advance(seconds(0.5), seconds(0.5));  // the session's pings and watchdog run
    }
    ASSERT_TRUE(sim->waitForCount(EventKind::Pong, pings, patience));
    EXPECT_EQ(sim->events().count(EventKind::ProtocolError), 0u);
    EXPECT_GE(sim->events().count(EventKind::Ping), 2u);
    // The device checked every sealed frame against the strict sequence;
    // the pongs also answer in the order of the pings.
    auto pongs = sim->events().ofKind(EventKind::Pong);
    for (int i = 0; i < pings; ++i) EXPECT_EQ(pongs[i].pong->t, i);
}

TEST_F(EndToEnd, WatchdogDropsASilentDeviceAfterFiveSecondsAndRedialsOneSecondLater) {
    startDevice(Transport::Wifi);
    startSession(wifi(), "123456");
    ASSERT_TRUE(waitSecured());
    // The connection stays open but the device sends nothing more, so only the watchdog can
    // notice.
    sim->inject(Fault::silence());
    // Ticks at 2 and 4 s find at most 4 s of silence.
    env.advance(seconds(4.9));
    EXPECT_FALSE(env.log.contains("watchdog:"));
    // The clock is now at about 6.1 s. The tick at 6 s is the first to find more than 5 s of
    // silence.
    env.advance(seconds(1.2));  // the tick at 6 s
    ASSERT_TRUE(env.pumpUntil([&] { return env.log.contains("watchdog: nothing from the phone for >5s"); }));
    ASSERT_TRUE(sim->waitForCount(EventKind::Disconnected, 1, patience));
    ASSERT_TRUE(env.pumpUntil([&] { return reports.lost == 1; }));
    EXPECT_EQ(reports.countStatus("Connection stale — reconnecting…"), 1u);
    EXPECT_EQ(sim->events().count(EventKind::Connected), 1u);
    // About 6.9 s, still short of the redial one second after the drop.
    env.advance(seconds(0.8));
    EXPECT_EQ(sim->events().count(EventKind::Connected), 1u);
    // Lifted before the redial, or the device would stay silent in the new handshake as well.
    sim->inject(Fault::resume());
    // About 7.2 s, past the redial.
    env.advance(seconds(0.3));
    ASSERT_TRUE(sim->waitForCount(EventKind::Connected, 2, patience));
    ASSERT_TRUE(waitSecured(2));
    EXPECT_EQ(reports.lost, 1);
}

// One session goes through all faults in turn, redialling after each. Whatever the fault, the link
// must be reported lost exactly once and the next handshake must succeed.
TEST_F(EndToEnd, LinkFaultsEndTheConnectionOnceAndTheSessionRedials) {
    struct Row {
        Fault fault;
        std::string log;
    } rows[] = {
        {Fault::badLength(1'048'576), "invalid control frame length"},
        {Fault::badLength(0), "invalid control frame length"},
        {Fault::closeMidPayload(), "control connection closed or payload read failed"},
        {Fault::alteredFrame(), "secure control authentication failed: "},
        {Fault::replayLastFrame(), "secure control authentication failed: "},
        {Fault::sealedVideoFrame(), "secure control authentication failed: "},
        {Fault::plainFrame(), "secure control authentication failed: "},
    };
    startDevice(Transport::Wifi);
    startSession(wifi(), "123456");
    ASSERT_TRUE(waitSecured());
    std::size_t secured = 1;
    for (auto& r : rows) {
        // Several rows expect the same text, so a line left from the row before would satisfy the
        // wait too early.
        env.log.clear();
        auto lostBefore = reports.lost;
        ASSERT_TRUE(sim->send(R"({"type":"ping","t":1})"));  // something to replay
        // Each row adds one pong and one secured connection, so the same number serves for both
        // counts.
        ASSERT_TRUE(sim->waitForCount(EventKind::Pong, secured, patience));
        sim->inject(r.fault);
        ASSERT_TRUE(env.pumpUntil([&] { return env.log.contains(r.log); })) << faultName(r.fault);
        ASSERT_TRUE(env.pumpUntil([&] { return reports.lost == lostBefore + 1; })) << faultName(r.fault);
        // Once, even though a failing frame and the closing socket could both end the same
        // connection.
        EXPECT_EQ(env.log.count("device disconnected — staying armed"), 1u) << faultName(r.fault);
        // Just past the one-second redial delay.
        env.advance(seconds(1.1));
        ++secured;
        ASSERT_TRUE(waitSecured(secured)) << faultName(r.fault);
    }
    // The four rows whose frames fail to open. The two bad lengths and the cut payload are link
    // errors and get a different status.
    EXPECT_EQ(reports.countStatus("Secure session failed — reconnecting…"), 4u);
}

// As over Wi-Fi, the refused pairing is deleted, but here the session ends as failed instead of
// asking for a code. The user's next attempt starts from USB trust again.
TEST_F(EndToEnd, APairingTheDeviceCallsExpiredIsDeletedAndUsbTrustIsUsedAgain) {
    startDevice(Transport::Usb);
    startSession(usb());
    ASSERT_TRUE(waitSecured());
    EXPECT_EQ(env.secrets->itemCount(MacSender::pairingService), 1u);
    env.release(session);
    sim->setHandshakeFault(HandshakeFault::RefusePairingExpired);
    startSession(usb());
    ASSERT_TRUE(env.pumpUntil([&] { return reports.countPhase(MacConnectionPhase::failed) == 1; }));
    EXPECT_EQ(env.secrets->itemCount(MacSender::pairingService), 0u);
    ASSERT_TRUE(env.pumpUntil([&] {
        return !reports.statuses.empty() && reports.statuses.back().rfind("Security error: ", 0) == 0;
    }));
    env.release(session);
    sim->setHandshakeFault(HandshakeFault::None);
    startSession(usb());
    // The third handshake on this device: USB trust, then the stored pairing, then USB trust once
    // more.
    ASSERT_TRUE(sim->waitForCount(EventKind::ClientHello, 3, patience));
    EXPECT_EQ(sim->events().ofKind(EventKind::ClientHello).back().text, "usbTrust");
}

TEST_F(EndToEnd, NoCursorMessagesWhileTheComputerDrawsThePointer) {
    // Set before the session starts, so that it holds from the first connection on.
    env.settings.set("localCursor", false);
    startDevice(Transport::Wifi);
    startSession(wifi(), "123456");
    ASSERT_TRUE(waitSecured());
    startCursorOnDisplay5();
    // The second argument is the step of the simulated clock: 8 ms suits the position timer, and
    // 33 ms the image poll below.
    env.advance(milliseconds(100), milliseconds(8));
    cursor->move(-100, 100);
    env.advance(milliseconds(200), milliseconds(33));
    // Whatever the session sent before it answers this ping reaches the device first.
    ASSERT_TRUE(sim->send(R"({"type":"ping","t":1})"));
    // Without this wait a count of zero could just mean that the messages had not arrived yet.
    ASSERT_TRUE(sim->waitForCount(EventKind::Pong, 1, patience));
    EXPECT_EQ(sim->events().count(EventKind::Cursor), 0u);
    EXPECT_EQ(sim->events().count(EventKind::CursorImage), 0u);
}

TEST_F(EndToEnd, CursorPositionAndImageAreReportedWhileTheDeviceDrawsThePointer) {
    startDevice(Transport::Wifi);
    startSession(wifi(), "123456");
    ASSERT_TRUE(waitSecured());
    startCursorOnDisplay5();
    // Five timer ticks. The pointer rests, so only the first of them sends.
    env.advance(milliseconds(40), milliseconds(8));
    auto first = sim->waitForEvent(EventKind::Cursor, patience);
    ASSERT_TRUE(first);
    // Positions are fractions of the display: (-720 + 1440) / 1440 and 450 / 900 both give 0.5.
    EXPECT_EQ(first->text, R"({"type":"cursor","x":0.5000,"y":0.5000,"v":1})");
    EXPECT_EQ(first->problem, "");

    // Within the dead band nothing is sent; leaving the display hides once.
    cursor->move(-720 + 0.0003 * 1440, 450);
    // The move was 0.0003 of the width, about 0.43 points, too little to report.
    env.advance(milliseconds(40), milliseconds(8));
    cursor->move(100, 100);
    // x = 100 lies right of the display, which ends at x = 0. Of the five ticks that see this only
    // the first sends v 0.
    env.advance(milliseconds(40), milliseconds(8));
    ASSERT_TRUE(sim->waitForCount(EventKind::Cursor, 2, patience));
    // The display's top left corner, which still belongs to it and maps to exactly 0, 0.
    cursor->move(-1440, 0);
    env.advance(milliseconds(40), milliseconds(8));
    ASSERT_TRUE(sim->waitForCount(EventKind::Cursor, 3, patience));
    auto cursors = sim->events().ofKind(EventKind::Cursor);
    // Exactly three: centre, hidden, corner. A message for the small move would make four.
    ASSERT_EQ(cursors.size(), 3u);
    EXPECT_EQ(cursors[1].text, R"({"type":"cursor","v":0})");
    EXPECT_EQ(cursors[2].text, R"({"type":"cursor","x":0.0000,"y":0.0000,"v":1})");

    // The image poll on the main thread: sent once, again only when it changes.
    env.advance(milliseconds(100), milliseconds(33));
    auto image = sim->waitForEvent(EventKind::CursorImage, patience);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->problem, "");
    // Sizes are fractions of the display: 32 / 1440 = 0.02222 and 32 / 900 = 0.03556. The hotspot
    // is a fraction of the image: 4 / 32 = 0.125.
    EXPECT_EQ(image->text.rfind(R"({"type":"cursorImg","nw":0.02222,"nh":0.03556,"ax":0.125,"ay":0.125,"png":")", 0),
              0u);
    EXPECT_FALSE(image->cursorImage->png.empty());
    // About six polls of an unchanged image, which must add nothing to the final count of two.
    env.advance(milliseconds(200), milliseconds(33));
    {
        // Locked by hand because a single field is changed in place. Only the hotspot differs, so
        // the comparison must cover it and not just the pixels.
        std::lock_guard lock(cursor->mutex);
        cursor->image.xhot = 8;
    }
    env.advance(milliseconds(100), milliseconds(33));
    ASSERT_TRUE(sim->waitForCount(EventKind::CursorImage, 2, patience));
    env.advance(milliseconds(100), milliseconds(33));
    // Lets the queue finish what the last poll handed to it before the events are counted.
    session->queue().sync([] {});
    EXPECT_EQ(sim->events().count(EventKind::CursorImage), 2u);
    EXPECT_EQ(sim->events().count(EventKind::ProtocolError), 0u);
}

TEST_F(EndToEnd, CursorImagesAreSizedInPointsAndOneTooLargeIsEncodedOnce) {
    startDevice(Transport::Wifi);
    startSession(wifi(), "123456");
    ASSERT_TRUE(waitSecured());
    MacSenderTestAccess::onQueue(*session, [&] {
        session->captureDisplayID = 6;
        session->displayPointsSize = {600, 400};
    });
    cursor->move(300, 200);
    session->startCursorTimer();
    env.advance(milliseconds(100), milliseconds(33));
    auto image = sim->waitForEvent(EventKind::CursorImage, patience);
    ASSERT_TRUE(image);
    // At scale 1 the image is 32 points: 32 / 600 = 0.05333 and 32 / 400 = 0.08.
    EXPECT_EQ(image->text.rfind(R"({"type":"cursorImg","nw":0.05333,"nh":0.08000,"ax":0.125,"ay":0.125,"png":")", 0),
              0u)
        << image->text;
    // Switched to double density, the same 32 pixels are 16 points: sent again.
    display6Scale = 2;
    env.advance(milliseconds(100), milliseconds(33));
    ASSERT_TRUE(sim->waitForCount(EventKind::CursorImage, 2, patience));
    auto resized = sim->events().ofKind(EventKind::CursorImage).back();
    // Now 16 points: 16 / 600 = 0.02667 and 16 / 400 = 0.04. The pixels are unchanged, so the
    // scale must take part in deciding whether to send again.
    EXPECT_EQ(resized.text.rfind(R"({"type":"cursorImg","nw":0.02667,"nh":0.04000,"ax":0.125,"ay":0.125,"png":")", 0),
              0u)
        << resized.text;

    // Noise does not compress: its PNG is past the message's bound, so it is
    // never sent, and encoded only once however often the poll sees it.
    platform::cursor::CursorImage noisy{128, 128, 0, 0, std::vector<std::uint32_t>(128 * 128)};
    // A fixed seed gives the same noise, and so the same PNG size, on every run.
    std::uint32_t seed = 12345;
    for (auto& p : noisy.argb) {
        seed = seed * 1103515245u + 12345u;
        // The top byte keeps the pixel opaque; the upper 24 bits of the seed become its colour.
        p = 0xFF000000u | (seed >> 8);
    }
    cursor->setImage(noisy);
    // Ten polls of the noisy image, of which only the first may encode and log.
    env.advance(milliseconds(330), milliseconds(33));
    session->queue().sync([] {});
    EXPECT_EQ(env.log.count("cursor image not sent: its PNG has "), 1u);
    EXPECT_EQ(sim->events().count(EventKind::CursorImage), 2u);
    // Back to the small image: sent again.
    cursor->setImage({32, 32, 4, 4, std::vector<std::uint32_t>(32 * 32, 0xFF000000u)});
    // The small image was sent before, but a different one has been seen since, so it counts as a
    // change.
    env.advance(milliseconds(100), milliseconds(33));
    EXPECT_TRUE(sim->waitForCount(EventKind::CursorImage, 3, patience));
}

TEST_F(EndToEnd, NoCursorImageIsReadWhileNoDeviceIsSecured) {
    startDevice(Transport::Wifi);
    // Stopped after startDevice() so that the port is known but nothing listens on it.
    sim->stop();  // nothing answers the dial
    startSession(wifi(), "123456");
    MacSenderTestAccess::onQueue(*session, [&] {
        session->captureDisplayID = 5;
        session->displayPointsSize = {1440, 900};
    });
    // Asks for the cursor reports as a capture start would; with no secured device this must arm
    // nothing.
    session->startCursorTimer();
    env.advance(milliseconds(500), milliseconds(33));
    session->queue().sync([] {});
    EXPECT_EQ(cursor->reads(), 0);
    // Nothing runs for a device that is not there: neither the 8 ms position
    // timer nor the image poll is armed.
    EXPECT_FALSE(MacSenderTestAccess::cursorTimerArmed(*session));
    EXPECT_FALSE(MacSenderTestAccess::cursorPollRunning(*session));
    EXPECT_EQ(cursor->pointerReads(), 0);
}

TEST_F(EndToEnd, CursorReportsStopWithTheDeviceAndStartAgainWhenItReconnects) {
    startDevice(Transport::Wifi);
    startSession(wifi(), "123456");
    ASSERT_TRUE(waitSecured());
    startCursorOnDisplay5();
    env.advance(milliseconds(100), milliseconds(33));
    ASSERT_TRUE(sim->waitForCount(EventKind::Cursor, 1, patience));
    ASSERT_TRUE(sim->waitForCount(EventKind::CursorImage, 1, patience));
    EXPECT_TRUE(MacSenderTestAccess::cursorTimerArmed(*session));
    EXPECT_TRUE(MacSenderTestAccess::cursorPollRunning(*session));

    // The device goes away: both loops end instead of ticking for nobody.
    sim->closeConnection();
    ASSERT_TRUE(env.pumpUntil([&] { return reports.lost == 1; }));
    // Checked with no further clock steps: the timer is already disarmed when the loss has been
    // reported, rather than at its next tick.
    EXPECT_FALSE(MacSenderTestAccess::cursorTimerArmed(*session));
    // Counted after the loss, so that reads made for the old connection do not matter.
    int pointerReads = cursor->pointerReads();
    int imageReads = cursor->reads();
    env.advance(milliseconds(200), milliseconds(33));  // short of the 1 s redial
    session->queue().sync([] {});
    EXPECT_FALSE(MacSenderTestAccess::cursorPollRunning(*session));
    EXPECT_EQ(cursor->pointerReads(), pointerReads);
    EXPECT_LE(cursor->reads(), imageReads + 1);  // a poll already due may look once

    // The redial secures a new connection: the unchanged position and image
    // are sent to it afresh, without another capture start.
    auto cursorsBefore = sim->events().count(EventKind::Cursor);
    // Together with the 200 ms above this passes the one-second redial delay.
    env.advance(seconds(1));
    ASSERT_TRUE(waitSecured(2));
    // The pointer has not moved since the last connection. The new device knows nothing of it, so
    // the remembered position must not suppress this message.
    ASSERT_TRUE(sim->waitForCount(EventKind::Cursor, cursorsBefore + 1, patience));
    EXPECT_EQ(sim->events().ofKind(EventKind::Cursor).back().text,
              R"({"type":"cursor","x":0.5000,"y":0.5000,"v":1})");
    env.advance(milliseconds(100), milliseconds(33));
    // The same holds for the image: it is unchanged, yet the new connection gets its own copy.
    EXPECT_TRUE(sim->waitForCount(EventKind::CursorImage, 2, patience));
    EXPECT_TRUE(MacSenderTestAccess::cursorTimerArmed(*session));
    EXPECT_EQ(sim->events().count(EventKind::ProtocolError), 0u);
}

TEST_F(EndToEnd, RestartedCapturesLeaveOneCursorTimerAndOneImagePoll) {
    startDevice(Transport::Wifi);
    startSession(wifi(), "123456");
    ASSERT_TRUE(waitSecured());
    // Each call stands for a capture restart and must replace the running timer and poll instead
    // of adding another.
    for (int i = 0; i < 3; ++i) startCursorOnDisplay5();
    session->queue().sync([] {});
    // Lets the restarts settle on both the queue and the main thread before the reads are counted.
    env.main.runUntilIdle();
    // One timer reads the pointer once per 8 ms, one poll the image once per
    // 33 ms; three of each would read three times as often.
    int pointerReads = cursor->pointerReads();
    env.advance(milliseconds(80), milliseconds(8));
    session->queue().sync([] {});
    // 80 / 8 = 10 reads, where three timers would make about 30. The margin of one allows for a
    // tick on the edge of the interval.
    EXPECT_NEAR(cursor->pointerReads() - pointerReads, 10, 1);
    int imageReads = cursor->reads();
    env.advance(milliseconds(330), milliseconds(33));
    session->queue().sync([] {});
    // 330 / 33 = 10 image reads, by the same reckoning.
    EXPECT_NEAR(cursor->reads() - imageReads, 10, 1);
}

// The next tick is computed from the due time and not from when the tick ran, so delays do not add
// up. A tick due at 8 ms that runs 21 ms late runs at 29 ms; the points 16 and 24 are skipped and
// the next is 32. At exactly one period late it runs at 16 ms, and 16 itself is still returned, so
// that tick follows at once.
TEST(CursorTimer, TicksStayOnTheirGridWhateverEachTickTakes) {
    const Duration period = milliseconds(8);
    const SteadyTime start{};
    struct Case {
        const char* name;
        Duration late;  // how far past its due time the tick ran
        Duration expectedNext;
    };
    const Case cases[] = {
        {"on time", Duration::zero(), milliseconds(16)},
        {"3 ms late keeps the grid", milliseconds(3), milliseconds(16)},
        {"just before the next", milliseconds(7), milliseconds(16)},
        {"exactly one period late", milliseconds(8), milliseconds(16)},
        {"missed ticks are skipped, not run in a burst", milliseconds(21), milliseconds(32)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SteadyTime due = start + milliseconds(8);
        EXPECT_EQ(nextTickOnGrid(due, due + c.late, period), start + c.expectedNext);
    }
}

}  // namespace
}  // namespace sv::sender
