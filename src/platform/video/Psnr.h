#pragma once
// Peak signal-to-noise ratio between two pictures, for tests and benchmarks
// that check what a decoder shows against what was encoded.

#include "platform/video/Picture.h"

#include <optional>

namespace sv::video {

struct PsnrResult {
    double luma = 0;    // Y plane (NV12) or the B, G, R samples (BGRA)
    double chroma = 0;  // the CbCr plane (NV12); equals `luma` for BGRA
    double all = 0;     // every compared sample together
};

// Identical pictures give `kPsnrIdentical`.
inline constexpr double kPsnrIdentical = 100.0;

// Both pictures must have the same size; a BGRA picture is compared with an
// NV12 one after converting it to NV12. Nothing (no value) when a picture is
// unreadable or the sizes differ.
std::optional<PsnrResult> psnr(const Picture& a, const Picture& b);

}  // namespace sv::video
