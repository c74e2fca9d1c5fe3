/*
 * Copies each payload into a packet, feeds it to libavcodec and drains the finished frames,
 * turning them into newly allocated NV12 pictures. create() completes the Impl before a decoder
 * exists, so decode() and flush() can rely on its context, frame and packet. These and the cached
 * scaler are reused from call to call without a lock, so calls on one decoder must not overlap.
 */
#include "platform/video/H264Decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <libyuv.h>

#include <algorithm>
#include <cstring>

namespace sv::video {

namespace {

// FFmpeg's free functions for contexts, frames and packets take the address of a pointer and null
// it; the deleter's by-value parameter serves as that pointer.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

struct H264Decoder::Impl {
    std::unique_ptr<AVCodecContext, CodecContextFree> context;
    std::unique_ptr<AVFrame, FrameFree> frame{av_frame_alloc()};
    std::unique_ptr<AVPacket, PacketFree> packet{av_packet_alloc()};
    std::unique_ptr<SwsContext, SwsFree> sws;

    bool receive(std::vector<DecodedPicture>& out, std::string& error);
    std::shared_ptr<Picture> toPicture(const AVFrame& f);
};

std::unique_ptr<H264Decoder> H264Decoder::create(std::string& error, int threads) {
    auto impl = std::make_unique<Impl>();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        error = "libavcodec has no H.264 decoder";
        return nullptr;
    }
    impl->context.reset(avcodec_alloc_context3(codec));
    if (!impl->context || !impl->frame || !impl->packet) {
        error = "out of memory";
        return nullptr;
    }
    // Show each picture as soon as its unit is in: no frame threads, no
    // reordering delay.
    impl->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    impl->context->thread_type = FF_THREAD_SLICE;
    // libavcodec reads a thread count of 0 as "choose automatically", so zero and negative
    // arguments become 1.
    impl->context->thread_count = std::max(1, threads);
    int rc = avcodec_open2(impl->context.get(), codec, nullptr);
    if (rc < 0) {
        error = "cannot open the H.264 decoder: " + averror(rc);
        return nullptr;
    }
    return std::unique_ptr<H264Decoder>(new H264Decoder(std::move(impl)));
}

H264Decoder::H264Decoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
H264Decoder::~H264Decoder() = default;

// Copies the pixels instead of wrapping the frame, so the result stays valid once receive() has
// released the frame's buffers. Null means an empty size or a format the scaler could not convert.
std::shared_ptr<Picture> H264Decoder::Impl::toPicture(const AVFrame& f) {
    if (f.width < 1 || f.height < 1) return nullptr;
    auto pic = Picture::allocate(PixelFormat::NV12, f.width, f.height);
    auto fmt = static_cast<AVPixelFormat>(f.format);
    // Both formats share one planar layout, so the U and V planes only need interleaving; sample
    // values stay as they are.
    if (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P) {
        libyuv::I420ToNV12(f.data[0], f.linesize[0], f.data[1], f.linesize[1], f.data[2], f.linesize[2],
                           pic->mutableData(0), pic->stride(0), pic->mutableData(1), pic->stride(1), f.width,
                           f.height);
        return pic;
    }
    if (fmt == AV_PIX_FMT_NV12) {
        libyuv::NV12Copy(f.data[0], f.linesize[0], f.data[1], f.linesize[1], pic->mutableData(0), pic->stride(0),
                         pic->mutableData(1), pic->stride(1), f.width, f.height);
        return pic;
    }
    // Anything else a stream may carry (4:2:2, 4:4:4, high bit depth).
    sws.reset(sws_getCachedContext(sws.release(), f.width, f.height, fmt, f.width, f.height, AV_PIX_FMT_NV12,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr));
    // sws_getCachedContext either hands back the old context or frees it and makes another, which
    // is why ownership was released to it first. After a failure the old one is gone too, and the
    // next call starts from null.
    if (!sws) return nullptr;
    std::uint8_t* dst[4] = {pic->mutableData(0), pic->mutableData(1), nullptr, nullptr};
    int dstStride[4] = {pic->stride(0), pic->stride(1), 0, 0};
    // sws_scale returns the number of rows written; fewer than the full height counts as failure.
    if (sws_scale(sws.get(), f.data, f.linesize, 0, f.height, dst, dstStride) != f.height) return nullptr;
    return pic;
}

bool H264Decoder::Impl::receive(std::vector<DecodedPicture>& out, std::string& error) {
    for (;;) {
        int rc = avcodec_receive_frame(context.get(), frame.get());
        // EAGAIN means the decoder wants more input and EOF that draining is complete, so both are
        // the normal end of the loop, even when no picture came out.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) {
            error = "decoding failed: " + averror(rc);
            return false;
        }
        auto pic = toPicture(*frame);
        // Must be read before the unref, which resets the frame's fields.
        bool key = frame->key_frame != 0;
        av_frame_unref(frame.get());
        if (!pic) {
            error = "unsupported decoded picture";
            return false;
        }
        out.push_back(DecodedPicture{std::move(pic), key});
    }
}

bool H264Decoder::decode(std::span<const std::uint8_t> annexB, std::vector<DecodedPicture>& out, std::string& error) {
    if (annexB.empty()) return true;
    // av_new_packet takes an int and adds the padding to it, so the size has to leave room for
    // both.
    if (annexB.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
        error = "payload too large";
        return false;
    }
    AVPacket* pkt = impl_->packet.get();
    // av_new_packet pads the buffer with zeroes, which the bitstream reader needs.
    int rc = av_new_packet(pkt, static_cast<int>(annexB.size()));
    if (rc < 0) {
        error = "out of memory";
        return false;
    }
    std::memcpy(pkt->data, annexB.data(), annexB.size());
    rc = avcodec_send_packet(impl_->context.get(), pkt);
    if (rc == AVERROR(EAGAIN)) {
        // The decoder holds pictures it wants collected first.
        if (!impl_->receive(out, error)) {
            av_packet_unref(pkt);
            return false;
        }
        // A send refused with EAGAIN did not consume the packet, so the same one goes in again now
        // that receive() has emptied the decoder.
        rc = avcodec_send_packet(impl_->context.get(), pkt);
    }
    // The codec keeps its own reference to data it still needs, so the packet is released here
    // whether or not it was accepted.
    av_packet_unref(pkt);
    if (rc < 0) {
        error = "the decoder rejected the data: " + averror(rc);
        impl_->receive(out, error);
        return false;
    }
    return impl_->receive(out, error);
}

void H264Decoder::flush(std::vector<DecodedPicture>& out) {
    // A null packet starts draining, during which receive() runs on to EOF instead of stopping at
    // EAGAIN.
    avcodec_send_packet(impl_->context.get(), nullptr);
    std::string ignored;
    impl_->receive(out, ignored);
    // A drained decoder refuses further packets until it is reset, so without this call decode()
    // could not be used again after flush().
    avcodec_flush_buffers(impl_->context.get());
}

}  // namespace sv::video
