/*
 * Checks that a picture's planes cover its size, then copies, scales or converts pixels through
 * libyuv and bgraToNV12. Conversions into NV12 meet in convertToNV12, which picks the shortest
 * path by source format and size; the two allocating functions make a destination of the source's
 * size first. Nothing is kept between calls except the intermediate picture a caller may pass in.
 */
#include "platform/video/PictureConvert.h"

#include <libyuv.h>

#include "platform/video/BgraToNv12.h"

namespace sv::video {

bool isReadable(const Picture& p) {
    if (p.width() < 1 || p.height() < 1) return false;
    int rowBytes0 = p.format() == PixelFormat::BGRA ? p.width() * 4 : p.width();
    if (!p.data(0) || p.stride(0) < rowBytes0) return false;
    if (p.format() == PixelFormat::NV12) {
        // Chroma comes in CbCr pairs, so an odd width rounds up: 5 pixels need 5 luma bytes but 6
        // chroma bytes a row.
        int rowBytes1 = ((p.width() + 1) / 2) * 2;
        if (!p.data(1) || p.stride(1) < rowBytes1) return false;
    }
    return true;
}

namespace {

bool nv12ToNV12(const Picture& src, Picture& dst) {
    if (src.width() == dst.width() && src.height() == dst.height()) {
        libyuv::NV12Copy(src.data(0), src.stride(0), src.data(1), src.stride(1), dst.mutableData(0),
                         dst.stride(0), dst.mutableData(1), dst.stride(1), src.width(), src.height());
        return true;
    }
    // libyuv reports success as 0, hence the comparison.
    return libyuv::NV12Scale(src.data(0), src.stride(0), src.data(1), src.stride(1), src.width(),
                             src.height(), dst.mutableData(0), dst.stride(0), dst.mutableData(1),
                             dst.stride(1), dst.width(), dst.height(), libyuv::kFilterBilinear) == 0;
}

bool bgraToSameSizeNV12(const Picture& src, Picture& dst) {
    return bgraToNV12(src.data(0), src.stride(0), dst.mutableData(0), dst.stride(0), dst.mutableData(1),
                      dst.stride(1), src.width(), src.height());
}

}  // namespace

bool convertToNV12(const Picture& src, Picture& dst, std::shared_ptr<Picture>* scratch) {
    // The destination is checked too, since its strides must hold the rows written to it.
    if (!isReadable(src) || !isReadable(dst) || dst.format() != PixelFormat::NV12) return false;
    if (src.format() == PixelFormat::NV12) return nv12ToNV12(src, dst);
    if (src.width() == dst.width() && src.height() == dst.height()) return bgraToSameSizeNV12(src, dst);
    // Convert at the source size first: scaling the smaller NV12 planes is
    // cheaper than scaling four bytes a pixel.
    std::shared_ptr<Picture> local;
    // A reference, so a picture allocated below lands in the caller's pointer and is found again
    // next time.
    std::shared_ptr<Picture>& mid = scratch ? *scratch : local;
    // Reuse is decided by size alone, so the pointer must only ever hold an NV12 picture.
    if (!mid || mid->width() != src.width() || mid->height() != src.height())
        mid = Picture::allocate(PixelFormat::NV12, src.width(), src.height());
    return bgraToSameSizeNV12(src, *mid) && nv12ToNV12(*mid, dst);
}

std::shared_ptr<Picture> toBgra(const Picture& src) {
    if (!isReadable(src)) return nullptr;
    auto out = Picture::allocate(PixelFormat::BGRA, src.width(), src.height());
    if (src.format() == PixelFormat::BGRA) {
        // libyuv's ARGB is B, G, R, A in memory, the same order as PixelFormat::BGRA.
        libyuv::ARGBCopy(src.data(0), src.stride(0), out->mutableData(0), out->stride(0), src.width(),
                         src.height());
    } else {
        libyuv::NV12ToARGB(src.data(0), src.stride(0), src.data(1), src.stride(1), out->mutableData(0),
                           out->stride(0), src.width(), src.height());
    }
    out->setCaptureTime(src.captureTime());
    return out;
}

std::shared_ptr<Picture> toNV12(const Picture& src) {
    if (!isReadable(src)) return nullptr;
    auto out = Picture::allocate(PixelFormat::NV12, src.width(), src.height());
    if (!convertToNV12(src, *out)) return nullptr;
    // convertToNV12 writes only pixels, so the capture time is carried over here.
    out->setCaptureTime(src.captureTime());
    return out;
}

}  // namespace sv::video
