#pragma once
// H.264 decoding over FFmpeg's libavcodec, for the device simulator, tests and
// benchmarks: one Annex B access unit in, the finished pictures out as NV12.

#include "platform/video/Picture.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sv::video {

struct DecodedPicture {
    std::shared_ptr<Picture> picture;  // NV12 at the stream's size
    bool keyFrame = false;
};

class H264Decoder {
public:
    // Null with `error` set when libavcodec has no H.264 decoder or cannot open it.
    // `threads` slice threads (the stream's slices decode in parallel).
    static std::unique_ptr<H264Decoder> create(std::string& error, int threads = 4);
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // Decodes one payload (any whole number of units). Returns false with
    // `error` set when the decoder rejects the data; the decoder stays usable
    // and the pictures finished before the error are still appended to `out`.
    bool decode(std::span<const std::uint8_t> annexB, std::vector<DecodedPicture>& out, std::string& error);
    // Pictures the decoder still holds at the end of a stream.
    void flush(std::vector<DecodedPicture>& out);

    struct Impl;

private:
    explicit H264Decoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace sv::video
