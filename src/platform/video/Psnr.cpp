/*
 * Measures how far two pictures of equal size differ, as decibels derived from the summed squared
 * error. psnr first brings mixed formats to NV12 by calling itself once more, then sums the error
 * per plane or per colour sample and lets toDb scale it.
 */
#include "platform/video/Psnr.h"

#include "platform/video/PictureConvert.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sv::video {

namespace {

// A mean squared error of 1 gives about 48.1 dB. The cap also catches tiny differences, so
// kPsnrIdentical does not prove that every sample is equal. The zero checks keep both divisions
// defined.
double toDb(std::uint64_t sse, std::uint64_t count) {
    if (count == 0 || sse == 0) return kPsnrIdentical;
    double mse = static_cast<double>(sse) / static_cast<double>(count);
    return std::min(kPsnrIdentical, 10.0 * std::log10(255.0 * 255.0 / mse));
}

std::uint64_t planeSse(const Picture& a, const Picture& b, int plane, int rowBytes) {
    return libyuv::ComputeSumSquareErrorPlane(a.data(plane), a.stride(plane), b.data(plane), b.stride(plane),
                                              rowBytes, a.planeHeight(plane));
}

}  // namespace

std::optional<PsnrResult> psnr(const Picture& a, const Picture& b) {
    if (!isReadable(a) || !isReadable(b) || a.width() != b.width() || a.height() != b.height()) return std::nullopt;
    // With two formats, exactly one side is BGRA here; only that one is converted, and the other
    // is passed on uncopied.
    if (a.format() != b.format()) {
        auto na = a.format() == PixelFormat::NV12 ? nullptr : toNV12(a);
        auto nb = b.format() == PixelFormat::NV12 ? nullptr : toNV12(b);
        return psnr(na ? *na : a, nb ? *nb : b);
    }
    PsnrResult r;
    if (a.format() == PixelFormat::NV12) {
        std::uint64_t lumaCount = static_cast<std::uint64_t>(a.width()) * a.height();
        std::uint64_t chromaCount = static_cast<std::uint64_t>((a.width() + 1) / 2) * 2 * a.planeHeight(1);
        std::uint64_t y = planeSse(a, b, 0, a.width());
        std::uint64_t uv = planeSse(a, b, 1, ((a.width() + 1) / 2) * 2);
        r.luma = toDb(y, lumaCount);
        r.chroma = toDb(uv, chromaCount);
        // Pools the errors rather than averaging the two decibel values, so luma, with twice the
        // samples at even sizes, weighs twice as much.
        r.all = toDb(y + uv, lumaCount + chromaCount);
        return r;
    }
    // BGRA: alpha is not part of the picture that is shown.
    std::uint64_t sse = 0;
    for (int row = 0; row < a.height(); ++row) {
        const std::uint8_t* pa = a.data(0) + static_cast<std::ptrdiff_t>(row) * a.stride(0);
        const std::uint8_t* pb = b.data(0) + static_cast<std::ptrdiff_t>(row) * b.stride(0);
        for (int x = 0; x < a.width() * 4; ++x) {
            // Byte 3 of each pixel is alpha; skipping it is why the count below is three samples a
            // pixel.
            if ((x & 3) == 3) continue;
            int d = int(pa[x]) - int(pb[x]);
            sse += static_cast<std::uint64_t>(d * d);
        }
    }
    r.luma = r.chroma = r.all = toDb(sse, static_cast<std::uint64_t>(a.width()) * a.height() * 3);
    return r;
}

}  // namespace sv::video
