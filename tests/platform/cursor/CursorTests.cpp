/*
 * Checks the cursor source against a running X server and the PNG encoder against libpng. The live
 * test moves the pointer over a second connection, waits until the server has handled that, and
 * only then reads position and image through the source. The encoder test needs no server: it
 * takes a premultiplied ARGB image through encodePng and back to plain RGBA with decode.
 */
#include "platform/cursor/CursorSource.h"

#include "xvfb/XvfbServer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <xcb/xcb.h>

#include <cstring>

namespace sv::platform::cursor {
namespace {

TEST(CursorSource, ReadsThePointerAndTheCursorImageFromTheXServer) {
    SV_REQUIRE_X();
    std::string why;
    auto source = XcbCursorSource::open(nullptr, &why);
    ASSERT_TRUE(source) << why;

    // Move the pointer with a client of our own, then read it back.
    int screenNumber = 0;
    auto* c = xcb_connect(nullptr, &screenNumber);
    ASSERT_FALSE(xcb_connection_has_error(c));
    auto root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // With no source window and the root as destination, 321 and 123 are absolute root
    // coordinates.
    xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, 321, 123);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // round trip: the warp is done
    auto location = source->pointerLocation();
    ASSERT_TRUE(location);
    EXPECT_EQ(location->x, 321);
    EXPECT_EQ(location->y, 123);
    xcb_disconnect(c);

    auto image = source->currentCursor();
    ASSERT_TRUE(image);
    EXPECT_GT(image->width, 0);
    EXPECT_GT(image->height, 0);
    EXPECT_EQ(image->argb.size(), std::size_t(image->width) * image->height);
    EXPECT_EQ(source->currentCursor()->hash(), image->hash());
}

TEST(CursorSource, DisplayThatCannotBeReachedGivesNone) {
    std::string why;
    EXPECT_FALSE(XcbCursorSource::open(":4095", &why));
    EXPECT_FALSE(why.empty());
}

// Decodes a PNG back into straight-alpha RGBA.
std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& png, int& w, int& h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    // The format has to be set after the header is read and before PNG_IMAGE_SIZE, which works out
    // the buffer from it: 4 bytes per pixel for RGBA.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.data(), 0, nullptr));
    w = static_cast<int>(image.width);
    h = static_cast<int>(image.height);
    return out;
}

TEST(CursorPng, EncodesStraightAlphaAndRefusesBadImages) {
    CursorImage image{2, 1, 0, 0, {0xFF102030u, 0x80400000u}};  // opaque, then half-transparent premultiplied red
    auto png = encodePng(image);
    ASSERT_TRUE(png);
    EXPECT_EQ(std::memcmp(png->data(), "\x89PNG", 4), 0);
    int w = 0, h = 0;
    auto rgba = decode(*png, w, h);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    // The second pixel has alpha 0x80 (128) and stored red 0x40 (64); dividing the alpha out gives
    // 64 * 255 / 128 = 127.5, rounded up to 0x80.
    EXPECT_EQ((std::vector<int>(rgba.begin(), rgba.end())), (std::vector<int>{0x10, 0x20, 0x30, 0xFF, 0x80, 0, 0, 0x80}));

    EXPECT_FALSE(encodePng(CursorImage{}));
    // A 2x2 image needs four pixels and this one has three.
    EXPECT_FALSE(encodePng(CursorImage{2, 2, 0, 0, {1, 2, 3}}));

    auto moved = image;
    moved.xhot = 1;
    // The hotspot is part of the hash, so the same pixels with another hotspot count as a
    // different cursor.
    EXPECT_NE(moved.hash(), image.hash());
    EXPECT_NE(image.hash(), 0u);
}

}  // namespace
}  // namespace sv::platform::cursor
