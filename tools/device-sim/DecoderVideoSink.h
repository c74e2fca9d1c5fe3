#pragma once
// The simulated device's picture path: decodes every received video frame with
// libavcodec (through the platform's H264Decoder), keeps the latest picture
// and can save it as PNG.

#include "VideoSink.h"
#include "platform/video/H264Decoder.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace sv::devicesim {

class DecoderVideoSink final : public VideoSink {
public:
    // Null with `error` set when no H.264 decoder can be opened.
    static std::shared_ptr<DecoderVideoSink> create(std::string& error);

    DecodeResult decode(const VideoFrameInfo& frame) override;
    void reset() override;

    // Every decoded picture, on the simulator's thread (for comparisons with
    // what was captured).
    using PictureObserver = std::function<void(const VideoFrameInfo& frame, const video::Picture& picture)>;
    void setPictureObserver(PictureObserver observer);

    // The most recent decoded picture (NV12), or null before the first.
    std::shared_ptr<const video::Picture> lastPicture() const;
    // Writes the most recent picture as PNG; false with `error` when there is
    // none yet or it cannot be written.
    bool saveLastPicture(const std::filesystem::path& file, std::string& error) const;

private:
    explicit DecoderVideoSink(std::unique_ptr<video::H264Decoder> decoder) : decoder_(std::move(decoder)) {}

    std::unique_ptr<video::H264Decoder> decoder_;
    mutable std::mutex mutex_;
    std::shared_ptr<const video::Picture> last_;
    PictureObserver observer_;
};

}  // namespace sv::devicesim
