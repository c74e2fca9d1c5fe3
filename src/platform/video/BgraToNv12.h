#pragma once
// BGRA (or BGRX) to NV12, BT.601 video range: the luma from libyuv, the
// chroma our own. libyuv's vector code computes chroma with 7-bit
// coefficients and truncates, which leaves U and V about half a level low
// on average and up to a level off in saturated colours; on screen content
// that alone cost 0.8 dB against the picture on the screen, before any
// encoding. Here each chroma sample is the 2x2 average, converted with 14-bit
// coefficients and rounded to nearest.

#include <cstdint>

namespace sv::video {

// Writes the Y plane (`width` x `height`) and the interleaved CbCr plane
// ((width+1)/2 pairs by (height+1)/2 rows) of the picture at `bgra`. An odd
// last column or row is averaged with itself. False when a size is below 1.
bool bgraToNV12(const std::uint8_t* bgra, int bgraStride, std::uint8_t* y, int yStride, std::uint8_t* uv,
                int uvStride, int width, int height);

// The chroma alone, as above, without the vector code (for tests).
void bgraToNV12ChromaPortable(const std::uint8_t* bgra, int bgraStride, std::uint8_t* uv, int uvStride,
                              int width, int height);

}  // namespace sv::video
