// The fake capture service behaves as the real one where the session can tell:
// deliveries on the executor, nothing after stop, refused starts.

#include "platform/capture/FakeCaptureService.h"

#include <gtest/gtest.h>

namespace sv::capture {
namespace {

// The executor is run by hand, so each step can look at the state before and after a delivery: one
// frame gets through, a stop ends the first stream, and the second stream is stopped by its own
// caller.
TEST(FakeCaptureService, DeliversOnTheExecutorAndNothingAfterStop) {
    ManualExecutor executor;
    FakeCaptureService service;
    service.setDisplays({ShareableDisplay{7, 0, 0, 100, 50, true}});
    std::vector<CaptureFrame> frames;
    std::vector<StreamStop> stops;
    StreamConfiguration config;
    config.width = 100;
    config.height = 50;
    auto stream = service.makeStream(7, config, executor,
                                     {[&](const CaptureFrame& f) { frames.push_back(f); },
                                      [&](const StreamStop& s) { stops.push_back(s); }});
    stream->start();
    auto fake = service.lastStream();
    fake->emitFrame(video::Picture::allocate(video::PixelFormat::NV12, 100, 50));
    // emitFrame only queues the delivery; the handler runs inside runUntilIdle, so nothing has
    // arrived yet.
    EXPECT_TRUE(frames.empty());
    executor.runUntilIdle();
    EXPECT_EQ(frames.size(), 1u);

    fake->emitStop(CaptureError(CaptureError::Code::displayRemoved, "gone"));
    // This frame and the second stop come after the first stop and must be dropped, which leaves
    // one stop and still one frame.
    fake->emitFrame(video::Picture::allocate(video::PixelFormat::NV12, 100, 50));
    fake->emitStop(CaptureError(CaptureError::Code::displayRemoved, "again"));
    executor.runUntilIdle();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].stream, stream->identity());
    EXPECT_EQ(frames.size(), 1u);

    auto second = service.makeStream(7, config, executor, {[&](const CaptureFrame& f) { frames.push_back(f); }, {}});
    second->start();
    service.lastStream()->emitFrame(video::Picture::allocate(video::PixelFormat::NV12, 100, 50));
    // The frame is already queued when stop() is called; the count staying at 1 shows that queued
    // deliveries are dropped too.
    second->stop();
    executor.runUntilIdle();
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_NE(second->identity(), stream->identity());
}

TEST(FakeCaptureService, RefusesUnlistedDisplaysAndScriptedFailures) {
    ManualExecutor executor;
    FakeCaptureService service;
    StreamConfiguration config;
    config.width = config.height = 64;
    // No displays have been set, so id 9 is unknown and the start is refused.
    EXPECT_THROW(service.makeStream(9, config, executor, {})->start(), CaptureError);
    service.setDisplays({ShareableDisplay{9, 0, 0, 64, 64, false}});
    service.failNextStart(CaptureError(CaptureError::Code::connectionFailed, "down"));
    EXPECT_THROW(service.makeStream(9, config, executor, {})->start(), CaptureError);
    // failNextStart is used up by one start: the display that just threw now starts.
    EXPECT_NO_THROW(service.makeStream(9, config, executor, {})->start());
    service.setDisplaysError(CaptureError(CaptureError::Code::connectionFailed, "down"));
    EXPECT_THROW(service.shareableDisplays(), CaptureError);
    // The failed request is counted, while the three starts above add nothing.
    EXPECT_EQ(service.displayRequests(), 1);
}

}  // namespace
}  // namespace sv::capture
