#include "platform/video/BgraToNv12.h"

#include <libyuv.h>

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SV_CHROMA_AVX2 1
#endif

namespace sv::video {

namespace {

// BT.601 video range, times 2^14. The sums of four pixels come in, so the
// result is shifted by 16.
constexpr int kUR = -2429, kUG = -4768, kUB = 7196;
constexpr int kVR = 7196, kVG = -6026, kVB = -1170;
constexpr int kRound = (128 << 16) + (1 << 15);

inline std::uint8_t clampByte(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// One chroma sample from the pixels at a and a+right of two rows.
inline void chromaSample(const std::uint8_t* a, const std::uint8_t* b, int right, std::uint8_t* uv) {
    int blue = a[0] + a[right] + b[0] + b[right];
    int green = a[1] + a[right + 1] + b[1] + b[right + 1];
    int red = a[2] + a[right + 2] + b[2] + b[right + 2];
    uv[0] = clampByte((kUR * red + kUG * green + kUB * blue + kRound) >> 16);
    uv[1] = clampByte((kVR * red + kVG * green + kVB * blue + kRound) >> 16);
}

// The samples of whole pixel pairs from `from` on, then the last pixel alone
// when `width` is odd.
void chromaRowPortable(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* uv, int from,
                       int width) {
    int pairs = width / 2;
    for (int x = from; x < pairs; ++x) chromaSample(r0 + 8 * x, r1 + 8 * x, 4, uv + 2 * x);
    if (width % 2) chromaSample(r0 + 8 * pairs, r1 + 8 * pairs, 0, uv + 2 * pairs);
}

#ifdef SV_CHROMA_AVX2
// Eight samples (sixteen pixels of each row) a step; the same arithmetic as
// chromaSample, so both give the same bytes.
__attribute__((target("avx2"))) int chromaRowAvx2(const std::uint8_t* r0, const std::uint8_t* r1,
                                                  std::uint8_t* uv, int width) {
    // Within each 128-bit lane of four pixels: one channel of two
    // neighbouring pixels side by side, so that one multiply-add of bytes
    // sums them.
    const __m256i pairUp = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5,
                                            2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i cu =
        _mm256_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0);
    const __m256i cv =
        _mm256_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0);
    const __m256i round = _mm256_set1_epi32(kRound);
    const __m128i interleave = _mm_setr_epi8(0, 2, 1, 3, 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15);
    const int pairs = width / 2;
    int x = 0;
    for (; x + 8 <= pairs; x += 8) {
        __m256i half[2];
        for (int h = 0; h < 2; ++h) {
            __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 8 * x + 32 * h));
            __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 8 * x + 32 * h));
            // Per sample the sums of four pixels: blue, green, red, alpha.
            __m256i sums = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(a, pairUp), ones),
                                            _mm256_maddubs_epi16(_mm256_shuffle_epi8(b, pairUp), ones));
            // Per lane: U0 U1 V0 V1 (the lane's two samples).
            __m256i t = _mm256_hadd_epi32(_mm256_madd_epi16(sums, cu), _mm256_madd_epi16(sums, cv));
            half[h] = _mm256_srai_epi32(_mm256_add_epi32(t, round), 16);
        }
        // U0 U1 V0 V1 U4 U5 V4 V5 | U2 U3 V2 V3 U6 U7 V6 V7
        __m256i words = _mm256_packs_epi32(half[0], half[1]);
        __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * x), _mm_shuffle_epi8(bytes, interleave));
    }
    return x;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

void chroma(const std::uint8_t* bgra, int stride, std::uint8_t* uv, int uvStride, int width, int height,
            bool vector) {
    for (int cy = 0; cy < (height + 1) / 2; ++cy) {
        const std::uint8_t* r0 = bgra + static_cast<std::ptrdiff_t>(2 * cy) * stride;
        const std::uint8_t* r1 = 2 * cy + 1 < height ? r0 + stride : r0;
        std::uint8_t* out = uv + static_cast<std::ptrdiff_t>(cy) * uvStride;
        int done = 0;
#ifdef SV_CHROMA_AVX2
        if (vector && haveAvx2()) done = chromaRowAvx2(r0, r1, out, width);
#else
        (void)vector;
#endif
        chromaRowPortable(r0, r1, out, done, width);
    }
}

}  // namespace

bool bgraToNV12(const std::uint8_t* bgra, int bgraStride, std::uint8_t* y, int yStride, std::uint8_t* uv,
                int uvStride, int width, int height) {
    if (width < 1 || height < 1) return false;
    if (libyuv::ARGBToI400(bgra, bgraStride, y, yStride, width, height) != 0) return false;
    chroma(bgra, bgraStride, uv, uvStride, width, height, true);
    return true;
}

void bgraToNV12ChromaPortable(const std::uint8_t* bgra, int bgraStride, std::uint8_t* uv, int uvStride,
                              int width, int height) {
    if (width < 1 || height < 1) return;
    chroma(bgra, bgraStride, uv, uvStride, width, height, false);
}

}  // namespace sv::video
