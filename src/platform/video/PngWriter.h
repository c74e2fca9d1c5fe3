#pragma once
// PNG encoding of 8-bit BGRA or RGBA pixels (libpng), for cursor images and
// for saving a decoded video frame.

#include "platform/video/Picture.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sv::video {

enum class ChannelOrder { BGRA, RGBA };

// PNG bytes of a width x height image whose rows are `stride` bytes apart
// (straight, not premultiplied, alpha). Empty when the arguments are invalid or
// libpng fails.
std::vector<std::uint8_t> encodePng(const std::uint8_t* pixels, int width, int height, int stride,
                                    ChannelOrder order = ChannelOrder::BGRA);

// PNG bytes of a picture (BGRA as it is; NV12 converted). Empty on failure.
std::vector<std::uint8_t> encodePng(const Picture& picture);

// Writes the picture as a PNG file (atomically, mode 0600). False with `error`
// set when it cannot be encoded or written.
bool savePng(const Picture& picture, const std::filesystem::path& file, std::string& error);

}  // namespace sv::video
