#pragma once
// A capture service for tests: a scripted display list, and streams whose
// frames and stop reports the test emits by hand.

#include "platform/capture/CaptureService.h"
#include "platform/capture/StreamDelivery.h"

#include <mutex>
#include <optional>

namespace sv::capture {

class FakeCaptureStream final : public CaptureStream {
public:
    FakeCaptureStream(DisplayId display, StreamConfiguration configuration, Executor& executor,
                      CaptureHandlers handlers, std::optional<CaptureError> startError);

    std::uint64_t identity() const override { return identity_; }
    DisplayId display() const override { return display_; }
    StreamConfiguration configuration() const override;
    void start() override;
    void stop() override;
    void updateConfiguration(const StreamConfiguration& configuration) override;

    // Test side. Both deliver on the stream's executor, as the real one does.
    void emitFrame(video::PicturePtr picture, SteadyTime time = {});
    void emitStop(CaptureError error);
    bool started() const;
    bool stopped() const;
    std::vector<StreamConfiguration> updates() const;

private:
    const std::uint64_t identity_;
    const DisplayId display_;
    StreamDelivery delivery_;
    std::optional<CaptureError> startError_;
    mutable std::mutex mutex_;
    StreamConfiguration configuration_;
    std::vector<StreamConfiguration> updates_;
    bool started_ = false;
    bool stopped_ = false;
};

class FakeCaptureService final : public CaptureService {
public:
    std::vector<ShareableDisplay> shareableDisplays() override;
    std::shared_ptr<CaptureStream> makeStream(DisplayId display, const StreamConfiguration& configuration,
                                              Executor& executor, CaptureHandlers handlers) override;

    void setDisplays(std::vector<ShareableDisplay> displays);
    // The next display lists throw this until it is cleared.
    void setDisplaysError(std::optional<CaptureError> error);
    // The next stream's start throws this (once).
    void failNextStart(CaptureError error);
    int displayRequests() const;
    std::vector<std::shared_ptr<FakeCaptureStream>> streams() const;
    std::shared_ptr<FakeCaptureStream> lastStream() const;

private:
    mutable std::mutex mutex_;
    std::vector<ShareableDisplay> displays_;
    std::optional<CaptureError> displaysError_;
    std::optional<CaptureError> startError_;
    int displayRequests_ = 0;
    std::vector<std::shared_ptr<FakeCaptureStream>> streams_;
};

}  // namespace sv::capture
