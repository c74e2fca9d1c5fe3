#pragma once
// Pixel conversions between the picture formats (libyuv, SIMD; BGRA to NV12
// through bgraToNV12). NV12 here is BT.601 video range.

#include <memory>

#include "platform/video/Picture.h"

namespace sv::video {

// True when the picture's planes can be read for its whole size: planes
// present, strides at least one row wide. A picture that fails this is never
// handed to a converter.
bool isReadable(const Picture& picture);

// Writes `src` (NV12 or BGRA, any size) into `dst`, an NV12 picture of any
// size: converted and, when the sizes differ, scaled with a bilinear filter.
// Returns false (and leaves `dst` alone) when `src` is not readable or `dst`
// is not NV12. `scratch` holds an intermediate NV12 picture between calls (for
// BGRA at a different size); pass the same pointer again to reuse it.
bool convertToNV12(const Picture& src, Picture& dst, std::shared_ptr<Picture>* scratch = nullptr);

// A new BGRA picture of the same size as `src` (NV12 or BGRA); null when
// `src` is not readable.
std::shared_ptr<Picture> toBgra(const Picture& src);

// A new NV12 picture of the same size as `src`; null when `src` is not readable.
std::shared_ptr<Picture> toNV12(const Picture& src);

}  // namespace sv::video
