#pragma once
// Shared pieces of the encoder tests: an output collector on a real serial
// queue and a decoder that checks what the device would show.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/SerialQueue.h"
#include "platform/video/H264Decoder.h"
#include "platform/video/H264Encoder.h"

namespace sv::video::testing {

class OutputCollector {
  public:
    VideoEncoder::OutputHandler handler(Executor* expected = nullptr) {
        return [this, expected](EncodedFrame&& f) {
            bool onQueue = !expected || expected->isCurrent();
            std::lock_guard lock(mutex_);
            if (!onQueue) ++offQueue_;
            frames_.push_back(std::move(f));
            changed_.notify_all();
        };
    }
    // Waits (generously: the machine may be loaded) until `count` outputs are in.
    bool waitFor(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    EncodedFrame& at(std::size_t i) {
        std::lock_guard lock(mutex_);
        return frames_.at(i);
    }
    int offQueue() {
        std::lock_guard lock(mutex_);
        return offQueue_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<EncodedFrame> frames_;
    int offQueue_ = 0;
};

inline std::unique_ptr<H264Encoder> makeEncoder(const EncoderConfig& config, Executor& delivery,
                                                VideoEncoder::OutputHandler handler) {
    std::string error;
    auto encoder = H264Encoder::create(config, delivery, std::move(handler), error);
    EXPECT_TRUE(encoder) << error;
    return encoder;
}

inline EncoderConfig configFor(int width, int height, int bitRate = 18'000'000) {
    EncoderConfig c;
    c.width = width;
    c.height = height;
    c.averageBitRate = bitRate;
    return c;
}

// The presentation time of the i-th picture of a screen changing `fps` times a second.
inline SteadyTime at(int i, double fps = 60) {
    return SteadyTime{} +
           std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(i / fps));
}

// Decodes one output and returns its single picture (null on failure).
inline std::shared_ptr<Picture> decodeOne(H264Decoder& decoder, const EncodedFrame& frame,
                                          bool* keyFrame = nullptr) {
    std::vector<DecodedPicture> out;
    std::string error;
    EXPECT_TRUE(decoder.decode(frame.annexB, out, error)) << error;
    EXPECT_EQ(out.size(), 1u) << "the decoder should show each access unit at once";
    if (out.size() != 1) return nullptr;
    if (keyFrame) *keyFrame = out[0].keyFrame;
    return out[0].picture;
}

}  // namespace sv::video::testing
