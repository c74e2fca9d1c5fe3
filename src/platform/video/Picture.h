#pragma once
// One captured picture, shared read-only between capture, encoder and the
// replay of the last frame. Planes live in storage that the picture keeps alive
// (a plain buffer, or a pooled segment that returns to its pool on release).

#include "core/Time.h"

#include <array>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <new>
#include <memory>

namespace sv::video {

enum class PixelFormat {
    NV12,  // Y plane, then interleaved CbCr at half resolution (video range)
    BGRA,  // one plane, 4 bytes a pixel, B G R A in memory
};

class Picture {
public:
    struct Plane {
        std::uint8_t* data = nullptr;
        int stride = 0;  // bytes per row
    };

    // A picture over storage that someone else owns; `storage` is kept alive
    // for as long as the picture.
    Picture(PixelFormat format, int width, int height, std::array<Plane, 2> planes, std::shared_ptr<void> storage)
        : format_(format), width_(width), height_(height), planes_(planes), storage_(std::move(storage)) {}

    // A picture with its own zeroed buffer, rows aligned to 64 bytes.
    static std::shared_ptr<Picture> allocate(PixelFormat format, int width, int height) {
        int w = width < 1 ? 1 : width, h = height < 1 ? 1 : height;
        int stride0 = align(format == PixelFormat::BGRA ? w * 4 : w);
        int stride1 = format == PixelFormat::NV12 ? align(((w + 1) / 2) * 2) : 0;
        std::size_t size0 = static_cast<std::size_t>(stride0) * h;
        std::size_t size1 = static_cast<std::size_t>(stride1) * ((h + 1) / 2);
        std::size_t total = size0 + size1;
        auto* raw = static_cast<std::uint8_t*>(std::aligned_alloc(64, (total + 63) / 64 * 64));
        if (!raw) throw std::bad_alloc();
        std::fill(raw, raw + total, std::uint8_t(0));
        std::shared_ptr<void> storage(raw, [](void* p) { std::free(p); });
        std::array<Plane, 2> planes{Plane{raw, stride0}, Plane{stride1 ? raw + size0 : nullptr, stride1}};
        return std::make_shared<Picture>(format, w, h, planes, std::move(storage));
    }

    PixelFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int planeCount() const { return format_ == PixelFormat::NV12 ? 2 : 1; }
    const std::uint8_t* data(int plane) const { return planes_[plane].data; }
    std::uint8_t* mutableData(int plane) { return planes_[plane].data; }
    int stride(int plane) const { return planes_[plane].stride; }
    int planeHeight(int plane) const { return plane == 0 ? height_ : (height_ + 1) / 2; }

    // When the picture was taken, on the steady host clock.
    SteadyTime captureTime() const { return captureTime_; }
    void setCaptureTime(SteadyTime t) { captureTime_ = t; }

private:
    static int align(int n) { return (n + 63) / 64 * 64; }

    PixelFormat format_;
    int width_;
    int height_;
    std::array<Plane, 2> planes_;
    std::shared_ptr<void> storage_;
    SteadyTime captureTime_{};
};

using PicturePtr = std::shared_ptr<const Picture>;

}  // namespace sv::video
