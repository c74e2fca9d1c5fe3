// PNG encoding of cursor images and their change detector.
#include "platform/cursor/CursorSource.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <memory>

namespace sv::platform::cursor {

std::uint64_t CursorImage::hash() const {
    // FNV-1a over the geometry and the pixels.
    std::uint64_t h = 1469598103934665603ULL;
    // Feeds eight bytes per value, lowest first, so each value takes the same number of steps
    // whatever its size.
    auto mix = [&](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (i * 8)) & 0xFF;
            h *= 1099511628211ULL;
        }
    };
    // The casts keep a negative int from being sign-extended: -1 mixes as 0xFFFFFFFF.
    mix(static_cast<std::uint32_t>(width));
    mix(static_cast<std::uint32_t>(height));
    mix(static_cast<std::uint32_t>(xhot));
    mix(static_cast<std::uint32_t>(yhot));
    for (auto p : argb) mix(p);
    // 0 is never returned, which leaves it free to mean "no image".
    return h == 0 ? 1 : h;
}

namespace {
void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    // The pointer is the vector that encodePng registers with png_set_write_fn.
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Needed although it does nothing: given a null flush function, libpng uses its default, which
// treats the io pointer as a FILE.
void flushNothing(png_structp) {}

struct WriteStruct {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStruct() { png_destroy_write_struct(&png, &info); }
};
}  // namespace

std::optional<std::vector<std::uint8_t>> encodePng(const CursorImage& image) {
    // The side limit caps the RGBA buffer at 4096 * 4096 * 4 bytes, 64 MiB, and the size check
    // keeps the loops below inside argb.
    if (image.width <= 0 || image.height <= 0 || image.width > 4096 || image.height > 4096 ||
        image.argb.size() != std::size_t(image.width) * image.height)
        return std::nullopt;
    // Straight-alpha RGBA rows, built before libpng's setjmp region so that
    // nothing with a destructor lives across a longjmp.
    std::vector<std::uint8_t> rgba(image.argb.size() * 4);
    for (std::size_t i = 0; i < image.argb.size(); ++i) {
        auto p = image.argb[i];
        unsigned a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        // Undoes premultiplied alpha with rounding: a = 128, r = 64 gives (16320 + 64) / 128 =
        // 128. Alpha 255 needs no change and alpha 0 would divide by zero. The clamp catches
        // channels above their alpha: r = 200, a = 100 gives 510, stored as 255.
        if (a != 0 && a != 255) {
            r = std::min(255u, (r * 255 + a / 2) / a);
            g = std::min(255u, (g * 255 + a / 2) / a);
            b = std::min(255u, (b * 255 + a / 2) / a);
        }
        rgba[i * 4] = static_cast<std::uint8_t>(r);
        rgba[i * 4 + 1] = static_cast<std::uint8_t>(g);
        rgba[i * 4 + 2] = static_cast<std::uint8_t>(b);
        rgba[i * 4 + 3] = static_cast<std::uint8_t>(a);
    }
    std::vector<png_bytep> rows(image.height);
    // The rows point into rgba, which must not be resized before the image is written.
    for (int y = 0; y < image.height; ++y) rows[y] = rgba.data() + std::size_t(y) * image.width * 4;
    // On the heap: only the pointer, which never changes, lives across setjmp.
    auto out = std::make_unique<std::vector<std::uint8_t>>();

    WriteStruct w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!w.png) return std::nullopt;
    w.info = png_create_info_struct(w.png);
    if (!w.info) return std::nullopt;
    // An error in any libpng call below jumps back here with a non-zero value; w then frees both
    // structs on return.
    if (setjmp(png_jmpbuf(w.png))) return std::nullopt;
    png_set_write_fn(w.png, out.get(), appendBytes, flushNothing);
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    png_write_image(w.png, rows.data());
    png_write_end(w.png, nullptr);
    return std::move(*out);
}

}  // namespace sv::platform::cursor
