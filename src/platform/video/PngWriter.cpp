/*
 * Compresses pixels to PNG in memory with libpng's simplified API and optionally saves the result.
 * The picture overload brings NV12 to BGRA and hands over to the raw-pixel one, and savePng builds
 * on that. Failure travels upwards as an empty vector, which savePng turns into an error text.
 */
#include "platform/video/PngWriter.h"

#include "core/FileUtil.h"
#include "platform/video/PictureConvert.h"

#include <png.h>

#include <cstring>

namespace sv::video {

std::vector<std::uint8_t> encodePng(const std::uint8_t* pixels, int width, int height, int stride,
                                    ChannelOrder order) {
    if (!pixels || width < 1 || height < 1 || stride < width * 4 || width > (1 << 20) || height > (1 << 20))
        return {};
    png_image image;
    // libpng needs the structure zeroed, its opaque pointer above all, and the version set before
    // the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = order == ChannelOrder::BGRA ? PNG_FORMAT_BGRA : PNG_FORMAT_RGBA;
    // libpng's row stride is in components of the format, i.e. bytes here.
    png_int_32 rowStride = stride;
    // The first call has no buffer and only reports the bytes needed. The second takes size as the
    // buffer's capacity and sets it to the bytes written, hence the resize afterwards.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, rowStride, nullptr) || size == 0) {
        png_image_free(&image);
        return {};
    }
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels, rowStride, nullptr)) {
        png_image_free(&image);
        return {};
    }
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> encodePng(const Picture& picture) {
    if (!isReadable(picture)) return {};
    if (picture.format() == PixelFormat::BGRA)
        return encodePng(picture.data(0), picture.width(), picture.height(), picture.stride(0));
    auto bgra = toBgra(picture);
    if (!bgra) return {};
    return encodePng(bgra->data(0), bgra->width(), bgra->height(), bgra->stride(0));
}

// Encoding finishes before the file is touched, so a picture that cannot be encoded leaves an
// existing file as it was.
bool savePng(const Picture& picture, const std::filesystem::path& file, std::string& error) {
    auto png = encodePng(picture);
    if (png.empty()) {
        error = "the picture cannot be encoded as PNG";
        return false;
    }
    std::error_code ec =
        writeFileAtomically(file, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
}

}  // namespace sv::video
