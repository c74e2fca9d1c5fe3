/*
 * Drives sessions through their internal steps and checks what they report, log and dial. A test
 * pokes a session on its own queue through MacSenderTestAccess, lets the results cross to the main
 * executor, which the test thread runs itself, and then reads Reports, the recorded log or the
 * fake dialer's call count. Redials and the watchdog run on simulated time, so they come due when
 * a test advances the clock. Reports must be read after such a crossing, because the queue's work
 * may not have reached them before.
 */
#include <asio/ip/tcp.hpp>
#include <atomic>

#include "FakeUsbDialer.h"
#include "SenderTestSupport.h"
#include "securechannel/SecureChannelLabels.h"
#include "securechannel/SecureHandshake.h"
#include "securechannel/SecureHandshakeMessages.h"

namespace sv::sender {
namespace {

// The sessions' callbacks and dials point into these members, so TearDown ends hanging dials while
// the members still exist. env comes first and is therefore destroyed last.
class Session : public ::testing::Test {
  protected:
    TestEnvironment env;
    // Shared by the sessions a test makes, so its call count adds up their dials.
    std::shared_ptr<FakeUsbDialer> usb = std::make_shared<FakeUsbDialer>();
    Reports reports;

    // A dial left hanging holds its session, which holds the dialer.
    void TearDown() override {
        usb->close();
        env.main.runUntilIdle();
    }

    // Ends hanging dials first: each holds its session.
    void release(std::shared_ptr<MacSender>& s) {
        // Stopping before closing means that a dial ended by the closing belongs to a session
        // already told to stop. env.release() then calls stop() a second time and fails the test
        // if something still holds the session.
        s->stop();
        usb->close();
        env.release(s);
    }

    // Passes no capture hooks, which is what lets start() below run to its end. Reports are
    // attached before the caller can start the session, so none is missed.
    std::shared_ptr<MacSender> make(SenderTransport transport = UsbTransport{std::nullopt, 9000}) {
        auto s = MacSender::create(env.make(usb), std::move(transport), "iPad", CaptureMode::extend,
                                   StreamQuality::best, "");
        reports.attach(*s);
        return s;
    }
    // Runs start() to its end (it returns once the loops are armed when no
    // capture half is present).
    std::exception_ptr start(const std::shared_ptr<MacSender>& s) {
        // A null result means that start() ended without an exception, so EXPECT_FALSE(start(s))
        // in the tests below expects success.
        std::exception_ptr error;
        bool done = false;
        spawnFlow(env.main, s->start(), [&](std::exception_ptr e) {
            error = e;
            done = true;
        });
        EXPECT_TRUE(env.pumpUntil([&] { return done; }));
        return error;
    }
    // The empty block returns once the work queued before it has run; the main executor then
    // delivers what that work posted. In the opposite order those reports could still be waiting.
    void settle(const std::shared_ptr<MacSender>& s) {
        s->queue().sync([] {});
        env.main.runUntilIdle();
    }
};

TEST_F(Session, NewSessionHasItsInitialFields) {
    auto s = make();
    MacSenderTestAccess::onQueue(*s, [&] {
        EXPECT_TRUE(s->needsKeyframe);
        EXPECT_EQ(s->maxPendingSends, 3);
        EXPECT_EQ(s->lastCursorSent, (CursorReport{-1, -1, false}));
        EXPECT_EQ(s->lastCaptureAt, SteadyTime::min());
        EXPECT_TRUE(s->localCursor);
        EXPECT_TRUE(s->identity != nullptr);
        EXPECT_EQ(s->queue().name(), "sender.video");
    });
    // Changed between two creations: the second session is never started, so it must have read the
    // setting while being made.
    env.settings.set("localCursor", false);
    auto quiet = make();
    EXPECT_FALSE(quiet->localCursor);
    release(s);
    release(quiet);
}

TEST_F(Session, StopBeforeStartMeansTheSessionNeverDials) {
    auto s = make();
    s->stop();
    auto error = start(s);
    EXPECT_TRUE(isCancellation(error));
    // Well past the one-second redial delay, so a retry left behind would show in the call count.
    env.advance(seconds(5));
    EXPECT_EQ(usb->calls.load(), 0);
}

TEST_F(Session, HelloWaitAfterTeardownEndsAtOnceWithCancellation) {
    auto s = make();
    s->stop();
    // Lets the teardown finish first, so the wait below begins on a session already torn down
    // rather than being interrupted by it.
    settle(s);
    std::exception_ptr error;
    std::atomic<bool> done{false};  // set on a pool thread
    spawnFlow(env.tasks, s->waitForHello(), [&](std::exception_ptr e) {
        error = e;
        done = true;
    });
    ASSERT_TRUE(env.pumpUntil([&] { return done.load(); }));
    EXPECT_TRUE(isCancellation(error));
}

TEST_F(Session, StopWhileTheHelloWaitIsParkedCancelsIt) {
    auto s = make();
    std::exception_ptr error;
    std::atomic<bool> done{false};  // set on a pool thread
    spawnFlow(env.tasks, s->waitForHello(), [&](std::exception_ptr e) {
        error = e;
        done = true;
    });
    // Stopping before the wait has parked would exercise the path of the previous test instead, so
    // the continuation is polled on the queue that owns it.
    ASSERT_TRUE(env.pumpUntil([&] {
        bool parked = false;
        MacSenderTestAccess::onQueue(*s, [&] { parked = s->helloContinuation.has_value(); });
        return parked;
    }));
    s->stop();
    ASSERT_TRUE(env.pumpUntil([&] { return done.load(); }));
    EXPECT_TRUE(isCancellation(error));
}

// Any program of the user can leave an empty secret as the stored pairing; a
// device that proves itself with it gets a failed handshake, not a session
// (no session keys come from an empty secret).
TEST_F(Session, AnEmptyStoredPairingFailsTheHandshakeWithItsReason) {
    auto s = make();
    Bytes empty, transcript(96, 0x5A), peer(32, 0x11);
    securechannel::SecureServerAccept accept;
    accept.type = "secureServerAccept";
    accept.version = 1;
    // The proof is computed with the same empty key and transcript that the session gets, so the
    // failure comes from the empty secret and not from a mismatched proof.
    auto proof = securechannel::SecureHandshake::proof(crypto::SymmetricKey(empty),
                                                       securechannel::labels::deviceProof, transcript);
    accept.proof.assign(proof.begin(), proof.end());
    ASSERT_NO_THROW(MacSenderTestAccess::serverAccept(*s, empty, transcript, peer, accept.encode()));
    settle(s);
    EXPECT_TRUE(s->isStopped());
    EXPECT_EQ(reports.countPhase(MacConnectionPhase::failed), 1u);
    EXPECT_EQ(reports.established, 0);
    EXPECT_EQ(reports.countStatus("Security error: The key material is empty."), 1u)
        << reports.statuses.back();
    release(s);
}

TEST_F(Session, LossIsReportedOncePerSecuredSessionAndOnlyTheLastRedialRuns) {
    auto s = make();
    MacSenderTestAccess::establish(*s);
    MacSenderTestAccess::disconnect(*s);
    MacSenderTestAccess::disconnect(*s);
    settle(s);
    EXPECT_EQ(reports.lost, 1);
    EXPECT_EQ(reports.countStatus("Waiting for the device to connect…"), 1u);
    EXPECT_EQ(reports.countPhase(MacConnectionPhase::waiting), 2u);
    EXPECT_EQ(env.log.count("device disconnected — staying armed for automatic reconnect"), 1u);
    // Passes the due time of the redials from both disconnects, yet one dial is expected.
    env.advance(seconds(1.1));
    ASSERT_TRUE(env.pumpUntil([&] { return usb->calls.load() == 1; }));
    // A new secured session reports its own loss again.
    MacSenderTestAccess::establish(*s);
    MacSenderTestAccess::disconnect(*s);
    settle(s);
    EXPECT_EQ(reports.lost, 2);
    release(s);
}

TEST_F(Session, ADroppedConnectionLetsGoOfHeldButtons) {
    auto s = make();
    auto input = std::make_shared<RecordingInput>();
    MacSenderTestAccess::onQueue(*s, [&] { s->inputInjector = input; });
    MacSenderTestAccess::establish(*s);
    MacSenderTestAccess::disconnect(*s);
    // Checked on the queue, after the disconnect has run there; equality also rules out any other
    // input call.
    MacSenderTestAccess::onQueue(*s, [&] { EXPECT_EQ(input->calls, std::vector<std::string>{"release"}); });
    release(s);
}

TEST_F(Session, DisconnectBeforeAnySecuredSessionReportsNothingButRedials) {
    auto s = make();
    MacSenderTestAccess::disconnect(*s);
    settle(s);
    EXPECT_EQ(reports.lost, 0);
    EXPECT_EQ(reports.countStatus("Waiting for the device to connect…"), 0u);
    // Together the two advances bracket the one-second delay: nothing at 0.9 s, a dial by 1.1 s.
    env.advance(seconds(0.9));
    EXPECT_EQ(usb->calls.load(), 0);
    env.advance(seconds(0.2));
    EXPECT_TRUE(env.pumpUntil([&] { return usb->calls.load() == 1; }));
    release(s);
}

TEST_F(Session, AStoppedSessionIgnoresDisconnectsReconnectsAndScheduledRedials) {
    auto s = make();
    MacSenderTestAccess::establish(*s);
    MacSenderTestAccess::disconnect(*s);  // schedules a redial
    settle(s);
    // Counted before the stop, so neither the stop nor the calls after it may add a phase. The log
    // is cleared after the stop, so lines from the stop itself are allowed.
    auto phases = reports.phases.size();
    s->stop();
    settle(s);
    env.log.clear();
    MacSenderTestAccess::disconnect(*s);
    s->reconnect();
    settle(s);
    env.advance(seconds(3));
    EXPECT_EQ(usb->calls.load(), 0);
    EXPECT_EQ(reports.phases.size(), phases);
    EXPECT_TRUE(env.log.lines().empty());
}

TEST_F(Session, UsbDialFailuresShowTheirStatusAndRetryEverySecond) {
    struct Row {
        FakeUsbDialer::Behaviour behaviour;
        std::string status;
        bool logged;
    } rows[] = {
        {FakeUsbDialer::Behaviour::noDevice, "Waiting for a USB device — plug in the iPhone or iPad…", false},
        {FakeUsbDialer::Behaviour::refused, "Device found — open Sundervale on it…", false},
        {FakeUsbDialer::Behaviour::other, "USB connection failed: The daemon answered 7.", true}};
    for (auto& r : rows) {
        usb->calls = 0;
        usb->behaviour = r.behaviour;
        // The callbacks hold the address of this member, so its contents are replaced in place,
        // after the previous row's session is gone.
        reports = {};
        env.log.clear();
        auto s = make();
        EXPECT_FALSE(start(s));
        ASSERT_TRUE(env.pumpUntil([&] { return reports.countStatus(r.status) == 1; })) << r.status;
        EXPECT_EQ(env.log.contains("usb dial failed: usbmux result 7"), r.logged);
        // The clock moves in steps of 100 ms, so 1.05 s takes 11 steps and ends at 1.1 s, past the
        // retry.
        env.advance(seconds(1.05));
        ASSERT_TRUE(env.pumpUntil([&] { return reports.countStatus(r.status) == 2; })) << r.status;
        EXPECT_EQ(reports.lost, 0);
        env.release(s);
    }
}

TEST_F(Session, ATunnelThatArrivesAfterStopIsCancelledNotAdopted) {
    asio::io_context io;
    // Port 0 lets the system pick a free port. The client's connect completes from the listen
    // backlog, so accept is never called.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    auto s = make();
    EXPECT_FALSE(start(s));
    ASSERT_TRUE(env.pumpUntil([&] { return usb->hanging() == 1; }));
    s->stop();
    settle(s);
    asio::ip::tcp::socket client(s->queue().executor());
    client.connect(acceptor.local_endpoint());
    auto tunnel = net::Connection::adopt(std::move(client), "late tunnel");
    usb->release(tunnel);
    // The test keeps its own reference to the tunnel, so its state can be read after the session
    // has let go.
    ASSERT_TRUE(env.pumpUntil([&] { return tunnel->state() == net::ConnectionState::cancelled; }));
    EXPECT_FALSE(env.log.contains("transport connected"));
}

TEST_F(Session, ManualReconnectMakesAnInFlightDialStale) {
    auto s = make();
    EXPECT_FALSE(start(s));
    ASSERT_TRUE(env.pumpUntil([&] { return usb->hanging() == 1; }));
    s->reconnect();
    settle(s);
    EXPECT_TRUE(env.log.contains("manual reconnect requested"));
    // The stale dial fails late: no status for it.
    usb->release();
    settle(s);
    // A second round, for work that the main executor put back on the queue during the first.
    s->queue().sync([] {});
    env.main.runUntilIdle();
    EXPECT_EQ(reports.countStatus("Waiting for a USB device — plug in the iPhone or iPad…"), 0u);
    env.advance(seconds(1.05));
    EXPECT_TRUE(env.pumpUntil([&] { return usb->calls.load() == 2; }));
    release(s);
}

TEST_F(Session, WatchdogUsesSteadyTimeSoAWallClockJumpIsNotSilence) {
    auto s = make();
    EXPECT_FALSE(start(s));
    MacSenderTestAccess::establish(*s);
    // Measured by the wall clock, this would be two hours of silence, far over the 5 s limit.
    // Steady time stands at 4.5 s after the first advance and at 7 s after the second, which is
    // where the watchdog must have fired, once.
    env.time->jumpWall(std::chrono::hours(2));
    env.advance(seconds(4.5));
    EXPECT_FALSE(env.log.contains("watchdog:"));
    MacSenderTestAccess::onQueue(*s, [&] { EXPECT_TRUE(s->connectionReady.load()); });
    env.advance(seconds(2.5));
    EXPECT_EQ(env.log.count("watchdog: nothing from the phone for >5s — reconnecting"), 1u);
    ASSERT_TRUE(env.pumpUntil([&] { return reports.countStatus("Connection stale — reconnecting…") == 1; }));
    EXPECT_EQ(reports.lost, 1);
    release(s);
}

}  // namespace
}  // namespace sv::sender
