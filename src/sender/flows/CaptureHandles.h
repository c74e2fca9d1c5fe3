#pragma once
// What the capture half stores in a session's capture fields: the running
// stream, the encoder and the last picture, behind the session's handle types.

#include "platform/capture/CaptureService.h"
#include "platform/video/VideoEncoder.h"
#include "sender/SenderHooks.h"

#include <memory>

namespace sv::sender {

class StreamHandle final : public CaptureStreamHandle {
public:
    explicit StreamHandle(std::shared_ptr<capture::CaptureStream> stream) : stream_(std::move(stream)) {}
    void stopCapture(std::function<void()> done) override {
        stream_->stop();
        if (done) done();
    }
    std::uint64_t identity() const { return stream_->identity(); }
    const std::shared_ptr<capture::CaptureStream>& stream() const { return stream_; }

private:
    std::shared_ptr<capture::CaptureStream> stream_;
};

class EncoderHandle final : public VideoEncoderHandle {
public:
    void invalidate() override {
        if (encoder) encoder->invalidate();
    }
    std::unique_ptr<video::VideoEncoder> encoder;
};

class CapturedPicture final : public PictureHandle {
public:
    explicit CapturedPicture(video::PicturePtr p) : picture(std::move(p)) {}
    video::PicturePtr picture;
};

}  // namespace sv::sender
