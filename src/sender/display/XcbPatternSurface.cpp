/*
 * Draws pattern scenes into an X window over its own server connection. A frame is painted into an
 * off-screen pixmap in layers, white field, blue square, then black digits, and copied to the
 * window in one request, so half-drawn frames do not show. The window, graphics context and pixmap
 * live as long as the surface, but a geometry change replaces the pixmap. Requests are buffered by
 * the client library, so the public operations end with a flush.
 */
#include "sender/display/XcbPatternSurface.h"

#include "platform/display/XcbSupport.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace sv::sender {

namespace {

namespace xcb = display::xcb;

// Rounds the edges rather than the width, so neighbouring rectangles share an edge without gaps or
// overlap. Cells 7.2 wide at scale 1 starting at 0, 7.2 and 14.4 become 0 to 7, 7 to 14 and 14 to
// 22.
xcb_rectangle_t toPixels(const PatternRect& r, int scale) {
    auto x0 = std::lround(r.x * scale), y0 = std::lround(r.y * scale);
    auto x1 = std::lround((r.x + r.width) * scale), y1 = std::lround((r.y + r.height) * scale);
    // The protocol stores positions in signed and sizes in unsigned 16-bit fields; clamping keeps
    // large values from wrapping round.
    return {std::int16_t(std::clamp<long>(x0, -32768, 32767)), std::int16_t(std::clamp<long>(y0, -32768, 32767)),
            std::uint16_t(std::clamp<long>(x1 - x0, 0, 65535)), std::uint16_t(std::clamp<long>(y1 - y0, 0, 65535))};
}

class XcbPatternSurface final : public PatternSurface {
public:
    XcbPatternSurface(xcb::ConnectionPtr conn, xcb_screen_t* screen, const display::PixelRect& pixels, int scale)
        : conn_(std::move(conn)), screen_(screen), scale_(std::max(1, scale)) {
        auto* c = conn_.get();
        window_ = xcb_generate_id(c);
        // Values must follow the order of the mask bits: background pixel first, then
        // override-redirect. Setting the latter to 1 keeps a window manager from placing or
        // decorating the window.
        std::uint32_t values[] = {screen_->white_pixel, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen_->root, std::int16_t(pixels.x), std::int16_t(pixels.y),
                          std::uint16_t(std::max(1, pixels.width)), std::uint16_t(std::max(1, pixels.height)), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        static const char title[] = "Sundervale test pattern";
        // The length leaves out the terminating zero, since X properties are counted.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1, title);
        gc_ = xcb_generate_id(c);
        xcb_create_gc(c, gc_, window_, 0, nullptr);
        // Needs the window to exist, because the pixmap is created relative to it.
        resizeBuffer(pixels);
        xcb_map_window(c, window_);
        std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(c);
    }
    // The flush sends these requests before the connection member is destroyed, which happens
    // after this body.
    ~XcbPatternSurface() override {
        auto* c = conn_.get();
        xcb_free_pixmap(c, buffer_);
        xcb_free_gc(c, gc_);
        xcb_destroy_window(c, window_);
        xcb_flush(c);
    }

    void setGeometry(const display::PixelRect& pixels, int scale) override {
        scale_ = std::max(1, scale);
        // A negative position survives the cast: -1920 becomes 0xFFFFF880, whose low 16 bits the
        // server reads as -1920 again. The order again follows the mask bits.
        std::uint32_t values[] = {std::uint32_t(pixels.x), std::uint32_t(pixels.y),
                                  std::uint32_t(std::max(1, pixels.width)), std::uint32_t(std::max(1, pixels.height))};
        xcb_configure_window(conn_.get(), window_,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        // The new pixmap has undefined contents until the next draw fills it.
        resizeBuffer(pixels);
        xcb_flush(conn_.get());
    }

    void draw(const PatternScene& scene) override {
        auto* c = conn_.get();
        // After a connection error nothing more can reach the server, so the frame is dropped.
        if (xcb_connection_has_error(c)) return;
        fill(PatternScene::white, {toPixels({0, 0, scene.width, scene.height}, scale_)});
        // The rounded square: two crossing bars and a disc in each corner.
        auto sq = toPixels(scene.square, scale_);
        // At scale 2 the radius is 40 pixels and the square 280, so the bars are 200 by 280 and
        // 280 by 200.
        auto r = std::uint16_t(std::lround(PatternScene::cornerRadius * scale_));
        std::vector<xcb_rectangle_t> bars;
        // Without this check, a square narrower than two radii would give a negative bar size that
        // wraps to a huge unsigned one.
        if (sq.width > 2 * r && sq.height > 2 * r) {
            bars.push_back({std::int16_t(sq.x + r), sq.y, std::uint16_t(sq.width - 2 * r), sq.height});
            bars.push_back({sq.x, std::int16_t(sq.y + r), sq.width, std::uint16_t(sq.height - 2 * r)});
        }
        fill(PatternScene::blue, bars);
        std::uint16_t d = std::uint16_t(2 * r);
        // An arc is given by the top-left corner of its bounding box, and angles are in 1/64
        // degree, so 360 * 64 is a full disc.
        xcb_arc_t corners[4] = {{sq.x, sq.y, d, d, 0, 360 * 64},
                                {std::int16_t(sq.x + sq.width - d), sq.y, d, d, 0, 360 * 64},
                                {sq.x, std::int16_t(sq.y + sq.height - d), d, d, 0, 360 * 64},
                                {std::int16_t(sq.x + sq.width - d), std::int16_t(sq.y + sq.height - d), d, d, 0, 360 * 64}};
        xcb_poly_fill_arc(c, buffer_, gc_, 4, corners);
        std::vector<xcb_rectangle_t> cells;
        for (auto& cell : scene.counterCells) cells.push_back(toPixels(cell, scale_));
        fill(PatternScene::black, cells);
        xcb_copy_area(c, buffer_, window_, gc_, 0, 0, 0, 0, width_, height_);
        xcb_flush(c);
    }

private:
    void resizeBuffer(const display::PixelRect& pixels) {
        auto* c = conn_.get();
        // Zero means no pixmap yet, as on the call from the constructor.
        if (buffer_) xcb_free_pixmap(c, buffer_);
        // X rejects pixmaps with a zero side, hence the minimum of 1, which matches the window's
        // own minimum.
        width_ = std::uint16_t(std::max(1, pixels.width));
        height_ = std::uint16_t(std::max(1, pixels.height));
        buffer_ = xcb_generate_id(c);
        xcb_create_pixmap(c, screen_->root_depth, buffer_, window_, width_, height_);
    }
    void fill(std::uint32_t rgb, const std::vector<xcb_rectangle_t>& rects) {
        if (rects.empty()) return;
        // The arcs drawn after this use the same colour.
        xcb_change_gc(conn_.get(), gc_, XCB_GC_FOREGROUND, &rgb);
        // Rectangles go to the pixmap, not the window; they become visible with the copy at the
        // end of draw.
        xcb_poly_fill_rectangle(conn_.get(), buffer_, gc_, std::uint32_t(rects.size()), rects.data());
    }

    xcb::ConnectionPtr conn_;
    // Points into data owned by the connection, so it is valid only while `conn_` lives.
    xcb_screen_t* screen_;
    int scale_;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    xcb_pixmap_t buffer_ = 0;
    std::uint16_t width_ = 1, height_ = 1;
};

}  // namespace

std::unique_ptr<PatternSurface> XcbPatternSurfaceFactory::open(const display::PixelRect& pixels, int scale) {
    xcb_screen_t* screen = nullptr;
    xcb::ConnectionPtr conn = xcb::connectToScreen(displayName_, &screen);
    if (!conn) {
        log_.log("test pattern: cannot connect to the X server");
        return nullptr;
    }
    // Colours are written as 0xRRGGBB pixel values, which holds for the
    // 24-bit true-colour visuals of every X server we run on.
    if (screen->root_depth < 24) {
        log_.log("test pattern: the X screen is not true colour");
        return nullptr;
    }
    // Moving the connection pointer leaves the connection itself in place, so `screen` stays valid
    // inside the surface.
    return std::make_unique<XcbPatternSurface>(std::move(conn), screen, pixels, scale);
}

}  // namespace sv::sender
