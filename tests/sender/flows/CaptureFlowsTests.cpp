// The capture flows against fake capture, display and encoder services, on
// simulated time.
#include "sender/flows/CaptureFlowsFixture.h"

namespace sv::sender {
namespace {

using namespace flowtest;

// Follows the sizes from hello to encoder. Balanced quality gives three quarters of the hello,
// 2388 × 0.75 = 1791 and 1668 × 0.75 = 1251, each ending at the even number below. The virtual
// display instead gets the hello divided by its scale of 2.0, 1194 by 834.
TEST_F(CaptureFlowsTest, ExtendStartUpCapturesAVirtualDisplaySizedFromTheHello) {
    auto s = makeSession(CaptureMode::extend, StreamQuality::balanced);
    hello(*s, 2388, 1668);
    EXPECT_FALSE(run(flows->startUp(s)));
    auto stream = currentStream(*s);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->stream()->configuration().width, 1790);
    EXPECT_EQ(stream->stream()->configuration().height, 1250);
    // 100 is the first id the fake maker hands out, so the capture is on the made display and not
    // on physical display 1.
    EXPECT_EQ(stream->stream()->display(), 100u);
    ASSERT_EQ(maker->made.size(), 1u);
    EXPECT_EQ(maker->made[0], (std::array<int, 4>{1194, 834, 147, 68}));
    ASSERT_EQ(encoderSettings.size(), 1u);
    EXPECT_EQ(encoderSettings[0].width, 1790);
    EXPECT_EQ(encoderSettings[0].averageBitRate, 10'000'000);
    EXPECT_TRUE(s->captureIsExtended);
    EXPECT_TRUE(s->captureSetupComplete);
    // A status may arrive after the flow has ended, hence the wait. The one checked next belongs
    // to an earlier stage and must be there by then.
    EXPECT_TRUE(eventually([&] { return hasStatus("Extending to iPad (1790×1250)"); }));
    EXPECT_TRUE(hasStatus("Waiting for the device to connect…"));
    EXPECT_TRUE(log.mentions("phone hello: 2388x1668 @2.0x"));
    EXPECT_TRUE(log.mentions("capture started: 1790x1250 display 100 mode extend localCursor=false"));
    s->stop();
}

// Needs no hello: the size comes from the physical display, and fast quality halves 1920 by 1080
// to 960 by 540. The maker must not be asked for anything.
TEST_F(CaptureFlowsTest, MirrorStartUpCapturesThePhysicalDisplay) {
    auto s = makeSession(CaptureMode::mirror, StreamQuality::fast);
    EXPECT_FALSE(run(flows->startUp(s)));
    auto stream = currentStream(*s);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->stream()->display(), 1u);
    EXPECT_EQ(stream->stream()->configuration().width, 960);
    EXPECT_EQ(stream->stream()->configuration().height, 540);
    EXPECT_TRUE(maker->made.empty());
    EXPECT_TRUE(eventually([&] { return hasStatus("Mirroring to device (960×540)"); }));
    s->stop();
}

TEST_F(CaptureFlowsTest, EncoderThatCannotBeCreatedFailsTheStartInsteadOfReportingACapture) {
    // The fake factory now returns no encoder and the error text "refused", which has to turn up
    // in the log.
    failEncoder = true;
    auto s = makeSession(CaptureMode::extend);
    hello(*s, 2388, 1668);
    auto error = run(flows->startUp(s));
    ASSERT_TRUE(error);
    try {
        // The flow hands its error over as an exception_ptr; rethrowing it is the way to reach its
        // type and code.
        std::rethrow_exception(error);
    } catch (const SenderError& e) {
        EXPECT_EQ(e.code(), SenderError::encoderUnavailable);
        EXPECT_FALSE(e.localizedDescription().empty());
    } catch (...) {
        ADD_FAILURE() << "not a SenderError";
    }
    EXPECT_FALSE(currentStream(*s));
    EXPECT_TRUE(capture->streams().empty());  // no stream was ever made
    EXPECT_FALSE(statusStartingWith("Extending to"));
    EXPECT_TRUE(log.mentions("FATAL: H.264 encoder creation failed: refused"));
    // The flag is free again, so the controller's retry can start over.
    std::lock_guard l(s->desktopSession.lock);
    EXPECT_FALSE(s->desktopSession.rebuilding);
}

// Whatever moment stop() hits, the end state must be the same: no current stream, no encoder, and
// each stream either never started or stopped again.
TEST_F(CaptureFlowsTest, StopRacingACaptureStartNeverLeavesACaptureRunning) {
    for (int i = 0; i < 40; ++i) {
        auto s = makeSession(CaptureMode::mirror);
        std::atomic<bool> done{false};
        // The flow's own result is ignored, because a start cut short may end with or without an
        // error depending on where the stop fell.
        spawnFlow(tasks, flows->startUp(s), [&](std::exception_ptr) { done = true; });
        // Stop at a different point of the start each time.
        std::this_thread::sleep_for(std::chrono::microseconds(37 * i));
        // The delay before this grows by 37 µs a round, from 0 to 39 × 37 = 1443 µs, which spreads
        // the stops over the start.
        s->stop();
        // The flow must have ended before the checks, or it could still create a stream after they
        // had passed. The fake service is shared by the rounds, so its list includes the streams
        // of earlier ones.
        ASSERT_TRUE(eventually([&] { return done.load(); }));
        EXPECT_FALSE(currentStream(*s)) << "iteration " << i;
        for (auto& stream : capture->streams())
            EXPECT_TRUE(!stream->started() || stream->stopped()) << "iteration " << i;
        std::lock_guard l(s->captureLock);
        EXPECT_FALSE(s->encoder) << "iteration " << i;
    }
}

TEST_F(CaptureFlowsTest, RotatedHelloRebuildsTheCaptureOnce) {
    auto s = makeSession(CaptureMode::extend);
    hello(*s, 2388, 1668);
    ASSERT_FALSE(run(flows->startUp(s)));
    std::uint64_t generation;
    {
        std::lock_guard l(s->desktopSession.lock);
        // Done by hand instead of through hello(), so that the generation is read under the same
        // lock that accepted the size and belongs to exactly this hello.
        ASSERT_TRUE(s->desktopSession.accept({1668, 2388, 2.0, "iPad", std::nullopt}));
        generation = s->desktopSession.generation;
    }
    flows->reconfigureAfterHello(s, generation);
    // The rebuild needs simulated time to pass. Best quality keeps the full size, so a width of
    // 1668 identifies the rotated capture.
    ASSERT_TRUE(advanceUntil(2s, [&] {
        auto st = currentStream(*s);
        return st && st->stream()->configuration().width == 1668;
    }));
    // One stream and one virtual display from the start plus one of each from the rebuild; a
    // higher count would mean that a single hello was handled twice.
    EXPECT_EQ(capture->streams().size(), 2u);
    EXPECT_EQ(maker->made.size(), 2u);
    EXPECT_TRUE(capture->streams()[0]->stopped());
    std::lock_guard l(s->desktopSession.lock);
    EXPECT_EQ(s->desktopSession.configuredSize, (RemoteDesktopSize{1668, 2388, 2.0}));
    s->stop();
}

TEST_F(CaptureFlowsTest, RebuildThatEndsWithoutAStreamSchedulesACaptureCheck) {
    auto s = makeSession(CaptureMode::extend);
    hello(*s, 2388, 1668);
    ASSERT_FALSE(run(flows->startUp(s)));
    // No virtual display can be made any more and no physical display is listed.
    maker->failing = true;
    // Together with the failing maker this leaves nothing to capture, neither a new virtual
    // display nor a physical one to fall back on.
    capture->setDisplays({});
    hello(*s, 1668, 2388);
    // The flow ends without an error although the rebuild failed: the failure shows up in the log
    // and the status, and recovery is left to a later check.
    EXPECT_FALSE(run(flows->reconfigureCapture(s, false)));
    EXPECT_FALSE(currentStream(*s));
    EXPECT_TRUE(log.mentions("reconfigure failed: "));
    EXPECT_TRUE(eventually([&] { return statusStartingWith("Rotation failed: Virtual display is unavailable"); }));

    // Once a display can be made again, the scheduled check brings video back.
    maker->failing = false;
    EXPECT_TRUE(advanceUntil(6s, [&] { return currentStream(*s) != nullptr; }));
    EXPECT_TRUE(log.mentions("capture died — rebuilding pipeline"));
    s->stop();
}

TEST_F(CaptureFlowsTest, StreamStopOfTheCurrentStreamIsReportedAndRebuilt) {
    auto s = makeSession(CaptureMode::mirror);
    ASSERT_FALSE(run(flows->startUp(s)));
    auto first = capture->lastStream();
    // Acts as the capture service losing the display. The session must drop the stream first and
    // rebuild later, so the test waits for the empty state before it moves the clock.
    first->emitStop(capture::CaptureError(capture::CaptureError::Code::displayRemoved, "monitor gone"));
    ASSERT_TRUE(eventually([&] { return !currentStream(*s); }));
    EXPECT_TRUE(eventually([&] { return statusStartingWith("Capture stopped: "); }));
    EXPECT_TRUE(log.mentions("stream stopped with error: monitor gone"));
    EXPECT_TRUE(advanceUntil(4s, [&] { return currentStream(*s) != nullptr; }));
    EXPECT_EQ(capture->streams().size(), 2u);
    // A late report from the replaced stream changes nothing.
    first->emitStop(capture::CaptureError(capture::CaptureError::Code::displayRemoved, "old"));
    // An empty task on the session's queue runs after the work queued there earlier, so the late
    // report has had its turn before the checks.
    s->queue().sync([] {});
    EXPECT_TRUE(currentStream(*s));
    EXPECT_FALSE(log.mentions("stream stopped with error: old"));
    s->stop();
}

TEST_F(CaptureFlowsTest, SleepingMirroredDisplayIsWaitedForInsteadOfRebuilt) {
    auto s = makeSession(CaptureMode::mirror);
    ASSERT_FALSE(run(flows->startUp(s)));
    // Runs out the refresh that start-up has scheduled, so that it cannot fall into the time span
    // in which the capture checks alone are being observed.
    runStartUpRefresh(*s);
    asleep = true;
    capture->lastStream()->emitStop(capture::CaptureError(capture::CaptureError::Code::displayRemoved, "asleep"));
    ASSERT_TRUE(eventually([&] { return !currentStream(*s); }));
    // The check after 3 s and the one 15 s later find the display asleep.
    EXPECT_FALSE(advanceUntil(19s, [&] { return log.mentions("capture died"); }, 500ms));
    EXPECT_EQ(capture->streams().size(), 1u);
    asleep = false;
    // With checks at 3 s and 18 s, the next is due at 33 s. The clock stands at 19 s, so 16 s more
    // reaches it.
    EXPECT_TRUE(advanceUntil(16s, [&] { return currentStream(*s) != nullptr; }, 500ms));
    EXPECT_TRUE(log.mentions("capture died — rebuilding pipeline"));
    s->stop();
}

// The encoder spends its budget by real time: it gets each grab's time, and
// now for a replay. Pictures it skips or cannot fit into the link's frame
// bound are drops like those of the back-pressure, without a key frame
// forced on the next picture (the encoder takes care of its references).
TEST_F(CaptureFlowsTest, EncoderGetsPresentationTimesAndItsSkippedPicturesCountAsDrops) {
    auto s = makeSession(CaptureMode::mirror);
    ASSERT_FALSE(run(flows->startUp(s)));
    ASSERT_EQ(encoders.size(), 1u);
    // A plain pointer to an encoder that the session's side owns. It is valid while that encoder
    // is in use, so the test must be done with it before stop() or a rebuild.
    auto* encoder = encoders[0];
    {
        std::lock_guard l(mutex);
        ASSERT_FALSE(encoderSettings.empty());
        // The frame bound less two fixed deductions: 1,048,575 − 26 − 55 = 1,048,494 bytes left
        // for one encoded picture.
        EXPECT_EQ(encoderSettings.back().maxFrameBytes, 1'048'575u - 26u - 55u);
    }
    EXPECT_TRUE(log.mentions("encoder ready: 1920x1080 H.264 18Mbps quality=best lowLatencyRC=true"));
    auto picture = video::Picture::allocate(video::PixelFormat::NV12, 64, 64);
    const SteadyTime grab1 = SteadyTime{} + 1000ms, grab2 = SteadyTime{} + 1008ms;
    // Session state is set and frames are delivered on the session's own queue, so that the test
    // does not race with other work there.
    s->queue().sync([&] {
        s->connection = net::Connection::tcp(s->queue().executor(), {"127.0.0.1", 9});
        s->connectionReady = true;
        // The two grabs carry times 8 ms apart, which must reach the encoder unchanged. The replay
        // has no grab time of its own and gets the simulated present.
        flows->handleFrame(*s, {picture, grab1});
        flows->handleFrame(*s, {picture, grab2});
        s->lastPixelBuffer = std::make_shared<CapturedPicture>(picture);
        flows->encodeReplay(s, s->lastPixelBuffer);
    });
    {
        std::lock_guard l(encoder->mutex);
        ASSERT_EQ(encoder->presented.size(), 3u);
        EXPECT_EQ(encoder->presented[0], grab1);
        EXPECT_EQ(encoder->presented[1], grab2);
        EXPECT_EQ(encoder->presented[2], time->steadyNow());
    }
    s->queue().sync([&] {
        // The index is the order of encoding: both grabs, then the replay. Dropped and TooLarge
        // each add a drop while BadPicture does not, which makes two out of three answers.
        encoder->answer(0, video::EncodeStatus::Dropped);
        encoder->answer(1, video::EncodeStatus::TooLarge);
        encoder->answer(2, video::EncodeStatus::BadPicture);
        EXPECT_EQ(s->dropsTotal, 2);
        EXPECT_EQ(s->dropsThisWindow, 2);
        EXPECT_FALSE(s->needsKeyframe);
    });
    s->stop();
}

// Finds the limit from both sides: with 3 sends pending a frame is encoded, with 4 it is dropped.
// A drop leaves a key frame owed, and the next encoded frame pays it.
TEST_F(CaptureFlowsTest, BackPressureDropsFramesAndForcesTheNextKeyFrame) {
    auto s = makeSession(CaptureMode::mirror);
    ASSERT_FALSE(run(flows->startUp(s)));
    ASSERT_EQ(encoders.size(), 1u);
    auto* encoder = encoders[0];
    auto picture = video::Picture::allocate(video::PixelFormat::NV12, 64, 64);
    s->queue().sync([&] {
        s->connection = net::Connection::tcp(s->queue().executor(), {"127.0.0.1", 9});
        s->connectionReady = true;
        s->pendingSends = 3;
        flows->handleFrame(*s, {picture, {}});  // encoded: the first frame is a key frame
        flows->handleFrame(*s, {picture, {}});  // encoded as a delta frame
        s->pendingSends = 4;
        flows->handleFrame(*s, {picture, {}});  // dropped
        EXPECT_TRUE(s->needsKeyframe);
        EXPECT_EQ(s->dropsTotal, 1);
        EXPECT_EQ(s->dropsThisWindow, 1);
        s->pendingSends = 3;
        flows->handleFrame(*s, {picture, {}});  // encoded, forced key frame
        // Four frames came in and one was dropped, so captured frames are counted whether or not
        // they are encoded.
        EXPECT_EQ(s->capFrames, 4);
    });
    {
        std::lock_guard l(encoder->mutex);
        // Three entries for four frames: the dropped one never reached the encoder, and the frame
        // after it was forced.
        EXPECT_EQ(encoder->forced, (std::vector<bool>{true, false, true}));
    }
    // Before the link is secured pictures are kept for replays but not encoded.
    s->queue().sync([&] {
        s->connectionReady = false;
        flows->handleFrame(*s, {picture, {}});
        EXPECT_TRUE(s->lastPixelBuffer);
        // The watchdog's replay of the kept picture is a key frame when one is owed.
        s->connectionReady = true;
        s->needsKeyframe = true;
        flows->encodeReplay(s, s->lastPixelBuffer);
    });
    {
        std::lock_guard l(encoder->mutex);
        // One entry more, from the replay. The frame that came while the connection was not ready
        // added none.
        EXPECT_EQ(encoder->forced, (std::vector<bool>{true, false, true, true}));
    }
    s->queue().sync([&] { s->connection.reset(); });
    s->stop();
}

TEST_F(CaptureFlowsTest, WakeReplaysAStalePictureOfAnExtendedCaptureAsAKeyFrame) {
    auto s = makeSession(CaptureMode::extend);
    hello(*s, 2388, 1668);
    ASSERT_FALSE(run(flows->startUp(s)));
    ASSERT_EQ(encoders.size(), 1u);
    auto* encoder = encoders[0];
    // Copies the list under the encoder's lock, because encoding may happen on another thread
    // while the test looks.
    auto encoded = [&] {
        std::lock_guard l(encoder->mutex);
        return encoder->forced;
    };
    auto picture = video::Picture::allocate(video::PixelFormat::NV12, 64, 64);
    s->queue().sync([&] {
        s->connection = net::Connection::tcp(s->queue().executor(), {"127.0.0.1", 9});
        s->connectionReady = true;
        flows->handleFrame(*s, {picture, {}});
    });
    ASSERT_EQ(encoded(), std::vector<bool>{true});
    // Captured within the last second: the next captured frame is the key frame.
    s->handleWake("screens wake");
    s->queue().sync([&] { EXPECT_TRUE(s->needsKeyframe); });
    EXPECT_EQ(encoded().size(), 1u);
    // Nothing captured for longer: the kept picture goes again at once, as a key frame.
    time->advance(1500ms);
    s->handleWake("system wake");
    ASSERT_TRUE(eventually([&] { return encoded().size() == 2; }));
    EXPECT_EQ(encoded(), (std::vector<bool>{true, true}));
    EXPECT_TRUE(log.contains("screens wake — refreshing capture"));
    EXPECT_TRUE(log.contains("system wake — refreshing capture"));
    // An extended capture keeps its stream through both wakes, whereas a mirrored one is
    // restarted.
    EXPECT_EQ(capture->streams().size(), 1u);
    s->queue().sync([&] { s->connection.reset(); });
    s->stop();
}

// Two cases of waking a mirrored capture: a running stream is replaced at once, while a missing
// one is brought back by an earlier check.
TEST_F(CaptureFlowsTest, WakeRestartsAMirrorCaptureAndBringsBackAMissingOneAfterASecond) {
    auto s = makeSession(CaptureMode::mirror);
    ASSERT_FALSE(run(flows->startUp(s)));
    runStartUpRefresh(*s);
    auto first = capture->lastStream();
    s->handleWake("system wake");
    ASSERT_TRUE(advanceUntil(500ms, [&] { return capture->streams().size() == 2 && currentStream(*s); }));
    EXPECT_TRUE(first->stopped());

    // A stream that stopped waits 3 s for its check; a wake in between checks after 1 s.
    capture->lastStream()->emitStop(capture::CaptureError(capture::CaptureError::Code::displayRemoved, "gone"));
    ASSERT_TRUE(eventually([&] { return !currentStream(*s); }));
    s->handleWake("screens wake");
    // The 1.2 s allowed here end well before the regular check at 3 s, so a stream that appears in
    // time must come from the wake.
    EXPECT_TRUE(advanceUntil(1200ms, [&] { return capture->streams().size() == 3 && currentStream(*s); }));
    s->stop();
}

TEST_F(CaptureFlowsTest, ScreenRecordingWaitChecksEveryTwoSecondsUntilGranted) {
    permissions->screen = false;
    // Set before the flow starts, since checks are noted with their time only while a clock is
    // present.
    permissions->clock = time.get();
    auto start = time->steadyNow();
    auto s = makeSession(CaptureMode::mirror, StreamQuality::fast);
    std::atomic<bool> done{false};
    std::exception_ptr error;
    // The error is stored before done is set, so it may be read once done has been seen.
    spawnFlow(tasks, flows->startUp(s), [&](std::exception_ptr e) {
        error = e;
        done = true;
    });
    const std::string missing = "Screen Recording permission missing — waiting for grant via the permission panel";
    // The check that finds it missing and the first check of the wait. The
    // waits below only pace the clock (a failure must still end the flow):
    // the times of the checks are compared at the end.
    EXPECT_TRUE(eventually([&] { return permissions->screenCheckTimes().size() >= 2 && log.contains(missing); }));
    EXPECT_TRUE(hasStatus("Screen Recording permission needed — open the setup guide"));
    // Moves the clock by one interval at a time and waits for that interval's check before moving
    // on, so that no check is noted at a later time than its own.
    for (std::size_t checks = 3; checks <= 4; ++checks) {
        time->advance(2s);
        EXPECT_TRUE(eventually([&] { return permissions->screenCheckTimes().size() >= checks; })) << checks;
    }
    permissions->screen = true;
    time->advance(2s);
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    EXPECT_FALSE(error);
    auto times = permissions->screenCheckTimes();
    std::vector<Duration> offsets;
    for (auto t : times) offsets.push_back(t - start);
    // The check that found the permission missing and the first of the wait both fall at 0 s; the
    // grant is made after the one at 4 s and seen at 6 s. Comparing the whole list also catches
    // extra checks.
    EXPECT_EQ(offsets, (std::vector<Duration>{0s, 0s, 2s, 4s, 6s}));
    EXPECT_EQ(log.count(missing), 1u);
    EXPECT_EQ(log.count("Screen Recording permission granted"), 1u);
    EXPECT_TRUE(currentStream(*s));
    s->stop();
}

// A stop during the wait is a normal end: no error, no stream, and the rebuilding flag released.
TEST_F(CaptureFlowsTest, StopEndsTheScreenRecordingWait) {
    permissions->screen = false;
    auto s = makeSession(CaptureMode::mirror);
    std::atomic<bool> done{false};
    std::exception_ptr error;
    spawnFlow(tasks, flows->startUp(s), [&](std::exception_ptr e) {
        error = e;
        done = true;
    });
    ASSERT_TRUE(eventually([&] { return hasStatus("Screen Recording permission needed — open the setup guide"); }));
    s->stop();
    // Three seconds cover a full two-second interval, so a flow that notices the stop at its next
    // check still ends in time.
    ASSERT_TRUE(advanceUntil(3s, [&] { return done.load(); }));
    EXPECT_FALSE(error);
    EXPECT_TRUE(capture->streams().empty());
    std::lock_guard l(s->desktopSession.lock);
    EXPECT_FALSE(s->desktopSession.rebuilding);
}

}  // namespace
}  // namespace sv::sender
